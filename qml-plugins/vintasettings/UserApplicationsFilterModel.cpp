/*
 * Decides row by row which applications pass by reading boolean roles of the source model, and
 * announces a new count whenever rows of the proxy appear, vanish or are reset. A change of filter
 * re-evaluates the rows first, so listeners hear of the new count before they hear of the new
 * filter.
 */
#include "UserApplicationsFilterModel.h"

namespace {
// Roles of the per-application settings model.
constexpr int AllowedRole = 264;
constexpr int AlwaysAllowedRole = 265;
constexpr int AutostartedRole = 266;

constexpr int AllowedOnly = 0;
constexpr int AutostartedOnly = 1;
} // namespace

UserApplicationsFilterModel::UserApplicationsFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, &UserApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &UserApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &UserApplicationsFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &UserApplicationsFilterModel::countChanged);
}

void UserApplicationsFilterModel::setFilter(int filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // Must follow the assignment: the re-evaluation ends up in filterAcceptsRow, which reads
    // m_filter.
    invalidateFilter();
    emit filterChanged();
}

bool UserApplicationsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return false;
    const QModelIndex index = source->index(sourceRow, 0, sourceParent);
    switch (m_filter) {
    case AllowedOnly:
        // Either role is enough: a row with AllowedRole false and AlwaysAllowedRole true is kept.
        return source->data(index, AllowedRole).toBool() || source->data(index, AlwaysAllowedRole).toBool();
    case AutostartedOnly:
        return source->data(index, AutostartedRole).toBool();
    default:
        return false;
    }
}
