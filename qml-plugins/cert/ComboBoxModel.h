#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

/// A small list of selectable items {id, name, type} for choice boxes.
class ComboBoxModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Item {
        int id = -1;
        QString name;
        QString type;
    };
    enum Role { NameRole = Qt::UserRole + 1, IdRole, TypeRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The row, or {-1, "", ""} outside the list.
    Item item(int row) const;
    void append(int id, const QString &name, const QString &type);
    bool containsType(const QString &type) const;
    /// Sorts the rows by type in place, silently and with Qt 5's unstable quicksort, and returns the
    /// first row's id, or -1 without rows.
    int firstId();

private:
    QList<Item> m_items;
};
