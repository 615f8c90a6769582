/*
 * Presents one level of the registry's tree as a flat list. A changed path or depth emits
 * modelChanged, which is connected to the same rebuild as the registry's contentChanged. The
 * rebuild resets the model, while single items destroyed in between are taken out row by row. Rows
 * are borrowed pointers, so the destroyed signal of each item is what keeps the list from holding
 * stale ones.
 */
#include "SettingsModel.h"

#include "PluginRegistry.h"
#include "SettingsLog.h"
#include "TreeItem.h"

#include <QQmlEngine>

SettingsModel::SettingsModel(QObject *parent)
    : SettingsModel(PluginRegistry::instance(), parent)
{
}

SettingsModel::SettingsModel(PluginRegistry *registry, QObject *parent)
    : QAbstractListModel(parent)
    , m_registry(registry)
{
    connect(m_registry, &PluginRegistry::contentChanged, this, &SettingsModel::updateItems);
    // The setters rely on this connection: they store the value and emit, and the rows follow.
    // Nothing is filled at construction, so the model is empty until the first signal.
    connect(this, &SettingsModel::modelChanged, this, &SettingsModel::updateItems);
}

void SettingsModel::setPath(const QStringList &path)
{
    if (path == m_path)
        return;
    m_path = path;
    emit modelChanged();
}

void SettingsModel::setDepth(int depth)
{
    if (depth == m_depth)
        return;
    m_depth = depth;
    emit modelChanged();
}

// Looks the top item up afresh, as a reload may have replaced it. A path that is not in the tree
// leaves the model empty.
void SettingsModel::updateItems()
{
    m_topItem = m_registry->getItem(m_path);
    QList<TreeItem *> rows;
    if (m_topItem) {
        const TreeItem *top = m_topItem;
        const int depth = m_depth;
        // The walk passes through all levels down to the depth and the filter keeps the last one:
        // with depth 2, children are visited but just grandchildren become rows. Depth 0 gives no
        // rows.
        rows = m_topItem->getSubitems(
            &TreeItem::entryLessThan, [top, depth](const TreeItem *item) { return item->levelsBelow(top) == depth; },
            m_depth);
        for (TreeItem *row : qAsConst(rows))
            connect(row, &QObject::destroyed, this, &SettingsModel::removeDestroyedItem, Qt::UniqueConnection);
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
    emit countChanged();
}

void SettingsModel::removeDestroyedItem()
{
    // The sender is being destroyed: compare its address only.
    const int row = m_rows.indexOf(static_cast<TreeItem *>(sender()));
    // Items from earlier rebuilds stay connected, so the sender may no longer be a row.
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

int SettingsModel::rowCount(const QModelIndex &) const
{
    return m_rows.size();
}

QVariant SettingsModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= m_rows.size())
        return {};
    TreeItem *item = m_rows.at(row);
    switch (role) {
    case ObjectRole:
        return QVariant::fromValue<QObject *>(item);
    case DepthRole:
        // Rows were picked at this distance from the top item, so the value equals the depth used
        // in the last rebuild.
        return item->levelsBelow(m_topItem);
    case CategoryRole:
        return item->parentItem() ? item->parentItem()->title() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> SettingsModel::roleNames() const
{
    return {{ObjectRole, "object"}, {DepthRole, "depth"}, {CategoryRole, "category"}};
}

QObject *SettingsModel::objectAt(int index) const
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    TreeItem *item = m_rows.at(index);
    // An object returned from an invokable method would otherwise pass to the script engine, which
    // could delete it while the tree still holds it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

QObject *SettingsModel::objectForPath(const QString &path) const
{
    if (!m_topItem) {
        qCWarning(lcSettingsFramework) << "Cannot resolve object for a path without valid tree";
        return nullptr;
    }
    // The path is resolved from the top item, not from the root, and may reach deeper than the
    // listed level.
    TreeItem *item = m_topItem->findItem(path.split(QLatin1Char('/')));
    if (item)
        QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}
