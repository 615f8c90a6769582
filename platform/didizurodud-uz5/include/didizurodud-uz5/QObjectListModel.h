#pragma once

#include <QAbstractListModel>
#include <QList>

/// A list model of QObjects, one column, the object under the role "object" and the display role; it
/// does not own them. Every object that enters the list is announced by itemAdded, every one that
/// leaves it by itemRemoved.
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
    void removeItem(QObject *item) { removeItem(m_items.indexOf(item)); }
    /// Puts `item` in place of the object at `row`.
    void replaceItem(int row, QObject *item);
    /// Empties the list.
    void reset() { setItems({}); }
    /// Tells views that the row's object changed.
    void update(int row);

    QList<QObject *> getList() const { return m_items; }
    int itemCount() const { return m_items.size(); }
    int indexOf(QObject *item) const { return m_items.indexOf(item); }

signals:
    void countChanged();
    void itemAdded(QObject *item);
    void itemRemoved(QObject *item);

private:
    QList<QObject *> m_items;
};
