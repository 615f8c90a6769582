/*
 * Holds a flat list of QObject pointers and tells views and other listeners about changes to it.
 * The methods here delete no object, so whoever removes one must dispose of it. Row changes are
 * completed before countChanged, itemAdded or itemRemoved go out, so handlers see the list in its
 * new state.
 */
#include "didizurodud-uz5/QObjectListModel.h"

int QObjectListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant QObjectListModel::data(const QModelIndex &index, int role) const
{
    if ((role != ObjectRole && role != Qt::DisplayRole) || index.row() < 0 || index.row() >= m_items.size())
        return {};
    return QVariant::fromValue(m_items.at(index.row()));
}

QHash<int, QByteArray> QObjectListModel::roleNames() const
{
    return {{ObjectRole, "object"}};
}

QObject *QObjectListModel::get(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

void QObjectListModel::insertItem(int row, QObject *item)
{
    // Out-of-range rows are clamped: with three items, 9 becomes 3 and appends, while -2 becomes
    // 0.
    row = qBound(0, row, m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.insert(row, item);
    endInsertRows();
    emit countChanged();
    emit itemAdded(item);
}

void QObjectListModel::removeItem(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    QObject *item = m_items.takeAt(row);
    endRemoveRows();
    emit countChanged();
    emit itemRemoved(item);
}

void QObjectListModel::replaceItem(int row, QObject *item)
{
    if (row < 0 || row >= m_items.size())
        return;
    QObject *old = m_items.at(row);
    m_items[row] = item;
    // The number of rows stays the same, so countChanged is not emitted.
    emit dataChanged(index(row), index(row));
    emit itemRemoved(old);
    emit itemAdded(item);
}

void QObjectListModel::update(int row)
{
    if (row >= 0 && row < m_items.size())
        emit dataChanged(index(row), index(row));
}

void QObjectListModel::setItems(const QList<QObject *> &items)
{
    beginResetModel();
    const QList<QObject *> old = m_items;
    m_items = items;
    endResetModel();
    emit countChanged();
    // An object in both lists is announced as removed and then as added.
    for (QObject *item : old)
        emit itemRemoved(item);
    for (QObject *item : items)
        emit itemAdded(item);
}
