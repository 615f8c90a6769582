#pragma once

#include <QAbstractListModel>
#include <QList>

/// A list model of QObjects, one column, the object under the role "object"; it does not own them.
class QObjectListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { ObjectRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QObject *get(int row) const;
    void insertItem(int row, QObject *item);
    void addItem(QObject *item) { insertItem(m_items.size(), item); }
    void removeItem(int row);
    void setItems(const QList<QObject *> &items);

signals:
    void countChanged();

private:
    QList<QObject *> m_items;
};
