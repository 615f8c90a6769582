/*
 * Keeps a flat list of items and serves it to views through Qt's model interface. append adds rows
 * at the end and tells attached views, while data answers the same role numbers that roleNames
 * publishes to QML. firstId reorders this shared list, so a row number taken before the call may
 * name another item after it.
 */
#include "ComboBoxModel.h"

#include <QtAlgorithms>
#include <algorithm>

int ComboBoxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant ComboBoxModel::data(const QModelIndex &index, int role) const
{
    // Rows run from 0 to size less one; anything else gives an invalid QVariant, as an unknown
    // role does.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const Item &item = m_items.at(index.row());
    switch (role) {
    case NameRole:
        return item.name;
    case IdRole:
        return item.id;
    case TypeRole:
        return item.type;
    default:
        return {};
    }
}

QHash<int, QByteArray> ComboBoxModel::roleNames() const
{
    return {{NameRole, "name"}, {IdRole, "id"}, {TypeRole, "type"}};
}

ComboBoxModel::Item ComboBoxModel::item(int row) const
{
    return row < 0 || row >= m_items.size() ? Item{} : m_items.at(row);
}

void ComboBoxModel::append(int id, const QString &name, const QString &type)
{
    // First and last are both the old size because one row is added: with 2 rows held, row 2 is
    // announced before the list grows to 3.
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append({id, name, type});
    endInsertRows();
}

bool ComboBoxModel::containsType(const QString &type) const
{
    return std::any_of(m_items.cbegin(), m_items.cend(), [&type](const Item &item) { return item.type == type; });
}

int ComboBoxModel::firstId()
{
    // The order of rows of equal type is the one callers have always seen: Qt 5's qSort.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    qSort(m_items.begin(), m_items.end(), [](const Item &left, const Item &right) { return left.type < right.type; });
#pragma GCC diagnostic pop
    return m_items.isEmpty() ? -1 : m_items.first().id;
}
