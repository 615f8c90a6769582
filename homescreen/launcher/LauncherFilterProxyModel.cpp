/*
 * Narrows a source model to the entries whose title contains the search text. setPattern() stores
 * the text and makes the base class run filterAcceptsRow() over the rows again; the resulting row
 * insertions, removals and resets are passed on as countChanged, so bindings to the count stay
 * current.
 */
#include "LauncherFilterProxyModel.h"

#include "LauncherGridModelItem.h"

#include <didizurodud-uz5/LauncherItem.h>

LauncherFilterProxyModel::LauncherFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &LauncherFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &LauncherFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &LauncherFilterProxyModel::countChanged);
}

void LauncherFilterProxyModel::setPattern(const QString &pattern)
{
    if (pattern == m_pattern)
        return;
    // Stored first, because the call below re-runs filterAcceptsRow(), which reads m_pattern and
    // not the base's filter.
    m_pattern = pattern;
    // The base's filter is set only to re-run it: the rows are matched against the plain text.
    setFilterFixedString(pattern);
    emit patternChanged();
}

void LauncherFilterProxyModel::setFilterBy(LauncherModel::ItemType filterBy)
{
    if (m_filterBy == filterBy)
        return;
    m_filterBy = filterBy;
    emit filterByChanged();
}

bool LauncherFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QString &text = m_pattern;
    if (sourceParent.isValid() || text.isEmpty())
        return false;
    // The filter role must give the entry as a QObject pointer: with anything else the casts below
    // yield null and the row is rejected.
    QObject *entry = sourceModel()->data(sourceModel()->index(sourceRow, 0), filterRole()).value<QObject *>();
    const Qt::CaseSensitivity sensitivity = filterCaseSensitivity();
    if (m_filterBy == LauncherModel::Folder) {
        auto *folder = qobject_cast<LauncherGridModelItem *>(entry);
        return folder && folder->title().contains(text, sensitivity);
    }
    auto *item = qobject_cast<LauncherItem *>(entry);
    return item && !item->isHidden() && item->title().contains(text, sensitivity);
}
