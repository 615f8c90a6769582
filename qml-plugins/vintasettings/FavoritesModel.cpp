/*
 * Lists settings entries as rows: either the stored favourites or, with showPotential, the entries
 * below the root that pass the filter. Changes of the stored list, filter, path, key or registry
 * content lead to updateItems, which makes the rows match the wanted entries. Edits write the
 * stored list, and its change signal comes back through favoritesUpdated. While m_updating is set,
 * the edit changes the rows itself and updateItems does nothing. Until componentComplete runs
 * there are no rows, though the stored list can already be read and changed.
 */
#include "FavoritesModel.h"

#include "FavoritesBlacklist.h"
#include "PluginRegistry.h"
#include "QuickActionReader.h"
#include "SettingsLog.h"
#include "TreeItem.h"

#include <QQmlInfo>
#include <mlite5/MGConfItem.h>

namespace {

const QString DefaultKey = QStringLiteral("/apps/vinta-settings/favorites");
const QString GridFavorites = QStringLiteral("grid_favorites");
const QString ListFavorites = QStringLiteral("list_favorites");
const QString GridFavoritesSimple = QStringLiteral("grid_favorites_simple");
const QString GridFavoritesPage = QStringLiteral("grid_favorites_page");
const QString Action = QStringLiteral("action");
const QStringList FilterValues{GridFavorites, ListFavorites, GridFavoritesSimple, GridFavoritesPage, Action};

QVariantMap params(const TreeItem *item)
{
    return item->data().value(QStringLiteral("params")).toMap();
}

// The path from the entry's own data, which the blacklist is checked against; favourites are
// stored by joinedLocation instead.
QString entryPath(const TreeItem *item)
{
    return item->data().value(QStringLiteral("path")).toString();
}

// The form in which favourites are stored and compared: a location of "a" and "b" gives "a/b",
// which updateItems splits again to find the entry.
QString joinedLocation(const TreeItem *item)
{
    return item->location().join(QLatin1Char('/'));
}

} // namespace

FavoritesModel::FavoritesModel(QObject *parent)
    : FavoritesModel(PluginRegistry::instance(), PluginRegistry::instance()->locations().favoritesBlacklist, parent)
{
}

FavoritesModel::FavoritesModel(PluginRegistry *registry, const QString &blacklistFile, QObject *parent)
    : QAbstractListModel(parent)
    , m_registry(registry)
    , m_key(DefaultKey)
    , m_blacklist(loadFavoritesBlacklist(blacklistFile))
{
    // A reset before completion makes no rows, but it still renews m_rootItem.
    connect(m_registry, &PluginRegistry::contentChanged, this, &FavoritesModel::resetModel);
    m_rootItem = m_registry->getItem({});
}

// One matching filter value is enough, and an empty filter matches nothing. The page and action
// tests further down return their answer at once, so nothing after them is tried for such an
// entry.
bool FavoritesModel::matchesFilter(const TreeItem *item) const
{
    const QString type = item->type();
    if (m_filter.contains(GridFavorites) &&
        (type == QLatin1String("bool") || type == QLatin1String("section") || type == QLatin1String("page")))
        return true;
    if (m_filter.contains(ListFavorites) && (type == QLatin1String("integer") || type == QLatin1String("enum")))
        return true;
    if (m_filter.contains(GridFavoritesPage) && type == QLatin1String("page")) {
        if (m_blacklist.contains(entryPath(item)))
            return false;
        const QVariantMap itemParams = params(item);
        // A page may be a favourite unless its params hold allow_favorite with a false value; a
        // missing key counts as allowed.
        const auto allow = itemParams.constFind(QStringLiteral("allow_favorite"));
        return allow == itemParams.cend() || allow->toBool();
    }
    if (m_filter.contains(Action) && type == QLatin1String("action"))
        return !m_blacklist.contains(entryPath(item));
    if (type.contains(QLatin1String("custom"))) {
        const QVariantMap itemParams = params(item);
        const QString customType = itemParams.value(QStringLiteral("type")).toString();
        if (m_filter.contains(ListFavorites) && customType == QLatin1String("list"))
            return true;
        if (m_filter.contains(GridFavorites) && customType == QLatin1String("grid"))
            return true;
        // A grid gets here only when grid_favorites is not in the filter, since that value accepts
        // any grid. A missing simpleGrid counts as true.
        if (m_filter.contains(GridFavoritesSimple) && customType == QLatin1String("grid"))
            return itemParams.value(QStringLiteral("simpleGrid"), true).toBool();
    }
    return false;
}

void FavoritesModel::updatePotentialItems()
{
    // Properties set during creation don't each walk the tree; resetModel does it once on
    // completion.
    if (!m_completed)
        return;
    if (!m_showPotential || !m_rootItem) {
        m_potentialItems.clear();
        return;
    }
    m_potentialItems = m_rootItem->getSubitems(
        &TreeItem::entryLessThan, [this](const TreeItem *item) { return matchesFilter(item); }, -1);
}

// The item is made on first need, so a key set before then is the one it is opened with. setKey
// relies on this too: it only deletes the old item.
void FavoritesModel::ensureFavoritesValue()
{
    if (m_favorites)
        return;
    m_favorites = new MGConfItem(m_key, this);
    connect(m_favorites, &MGConfItem::valueChanged, this, &FavoritesModel::favoritesUpdated);
}

QStringList FavoritesModel::storedFavorites() const
{
    return m_favorites ? m_favorites->value().toStringList() : QStringList();
}

void FavoritesModel::writeFavorites(const QStringList &favorites)
{
    // The flag is set before the list, so that favoritesUpdated finds userModified true when the
    // list changes and updates single rows instead of resetting the model.
    if (m_userModified)
        m_userModified->set(true);
    m_favorites->set(favorites);
}

// Removes rows that are no longer wanted, keeps the others in place and appends the new ones. Pass
// false for notifyChanges only inside a model reset or while there are no rows, as views are then
// not told of row changes.
void FavoritesModel::updateItems(bool notifyChanges)
{
    if (!m_completed || m_updating)
        return;
    const int oldCount = m_items.size();
    ensureFavoritesValue();

    QList<TreeItem *> wanted;
    if (m_showPotential) {
        wanted = m_potentialItems;
    } else if (m_rootItem) {
        // A stored path that finds no entry or fails the filter gives no row but stays in the
        // stored list, so row numbers and list positions can differ.
        for (const QString &stored : storedFavorites()) {
            TreeItem *item = m_rootItem->findItem(stored.split(QLatin1Char('/'), Qt::SkipEmptyParts));
            if (item && matchesFilter(item))
                wanted.append(item);
        }
    }

    QList<int> keptRows;
    // Going from the last row up, a removal shifts only the kept rows already noted, which all lie
    // below it. With rows A, B, C and A, C wanted, row 2 is noted, removing row 1 turns it into 1,
    // and row 0 is noted last: keptRows is 1, 0.
    for (int row = m_items.size() - 1; row >= 0; --row) {
        const int at = wanted.indexOf(m_items.at(row));
        if (at < 0) {
            removeItem(row, notifyChanges);
            for (int &kept : keptRows)
                --kept;
            continue;
        }
        // Taking the match out leaves in wanted just the entries that have no row yet.
        wanted.removeAt(at);
        keptRows.append(row);
    }
    // New entries go to the end, so a changed order in the stored list shows up only after a
    // reset.
    for (TreeItem *item : qAsConst(wanted))
        addItem(item, notifyChanges);
    // Kept entries are the same objects, but their favourite role may have changed with the stored
    // list.
    if (notifyChanges) {
        for (int row : qAsConst(keptRows))
            emit dataChanged(index(row), index(row));
    }
    if (m_items.size() != oldCount)
        emit countChanged();
}

void FavoritesModel::addItem(TreeItem *item, bool notifyChanges)
{
    // Rows hold plain pointers, so an entry deleted elsewhere must take its row with it.
    connect(item, &QObject::destroyed, this, &FavoritesModel::removeDestroyedItem);
    if (notifyChanges)
        beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append(item);
    if (notifyChanges)
        endInsertRows();
}

void FavoritesModel::removeItem(int index, bool notifyChanges)
{
    if (index < 0 || index >= m_items.size())
        return;
    if (notifyChanges)
        beginRemoveRows(QModelIndex(), index, index);
    TreeItem *item = m_items.takeAt(index);
    disconnect(item, &QObject::destroyed, this, &FavoritesModel::removeDestroyedItem);
    if (notifyChanges)
        endRemoveRows();
}

void FavoritesModel::removeDestroyedItem()
{
    // The sender is being destroyed: compare its address only.
    const int row = m_items.indexOf(static_cast<TreeItem *>(sender()));
    if (row < 0)
        return;
    removeItem(row, true);
    emit countChanged();
}

void FavoritesModel::favoritesUpdated()
{
    // Until the user has modified the list, a change from outside rebuilds the rows in stored
    // order. Otherwise rows are updated singly, and during an edit of this model updateItems
    // returns at once.
    if (!m_showPotential && !m_updating && !userModified())
        resetModel();
    else
        updateItems(true);
}

void FavoritesModel::resetModel()
{
    const int oldCount = m_items.size();
    // The registry deletes items that leave the tree: the root is looked up again rather than kept.
    m_rootItem = m_registry->getItem(m_path);
    // The potential entries must be collected anew before updateItems reads them, as the old list
    // may point to deleted items.
    updatePotentialItems();
    beginResetModel();
    for (TreeItem *item : qAsConst(m_items))
        disconnect(item, &QObject::destroyed, this, &FavoritesModel::removeDestroyedItem);
    m_items.clear();
    // No row signals may be sent here, because the surrounding reset already covers the change.
    updateItems(false);
    endResetModel();
    if (m_items.size() != oldCount)
        emit countChanged();
}

void FavoritesModel::componentComplete()
{
    m_completed = true;
    resetModel();
}

bool FavoritesModel::isFavorite(const QString &path)
{
    ensureFavoritesValue();
    return storedFavorites().contains(path);
}

void FavoritesModel::addFavorite(const QString &path)
{
    // After completion this creates the rows from the list as it was, so the write below adds just
    // the new one, through favoritesUpdated.
    if (!m_favorites)
        updateItems(m_completed);
    // Before completion the model makes no rows, but the stored list is still the one to change.
    ensureFavoritesValue();
    QStringList favorites = storedFavorites();
    favorites.append(path);
    writeFavorites(favorites);
}

void FavoritesModel::removeFavorite(const QString &path)
{
    if (!m_favorites)
        updateItems(m_completed);
    ensureFavoritesValue();
    // Potential entries keep their rows when they stop being favourites; the change signal of the
    // write refreshes their role. Before completion there is no row to remove.
    if (m_showPotential || !m_completed) {
        QStringList favorites = storedFavorites();
        favorites.removeAll(path);
        writeFavorites(favorites);
        return;
    }
    const int row = indexOf(path);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // The write can trigger favoritesUpdated while the row removal is still open. The flag keeps
    // updateItems from starting a second change inside it.
    m_updating = true;
    TreeItem *item = m_items.takeAt(row);
    disconnect(item, &QObject::destroyed, this, &FavoritesModel::removeDestroyedItem);
    QStringList favorites = storedFavorites();
    favorites.removeAll(path);
    writeFavorites(favorites);
    m_updating = false;
    endRemoveRows();
    emit countChanged();
}

int FavoritesModel::indexOf(const QString &path) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (joinedLocation(m_items.at(row)) == path)
            return row;
    }
    return -1;
}

void FavoritesModel::move(int index, int newIndex)
{
    // Equal indexes are no move: the model's move notification would refuse it.
    if (!m_favorites || index < 0 || newIndex < 0 || index == newIndex || qMax(index, newIndex) >= m_items.size())
        return;
    // Rows are translated to positions in the stored list, which may hold paths without a row.
    // With a, x, b stored and x not found, moving row 0 to row 1 moves position 0 to 2 and stores
    // x, b, a.
    QStringList favorites = storedFavorites();
    const int from = favorites.indexOf(joinedLocation(m_items.at(index)));
    const int to = favorites.indexOf(joinedLocation(m_items.at(newIndex)));
    if (from < 0 || to < 0)
        return;
    // Qt expects the row before which the moved one is placed, counted before the move: from 0 to
    // 2 the destination is 3, from 2 to 0 it is 0.
    beginMoveRows(QModelIndex(), index, index, QModelIndex(), index < newIndex ? newIndex + 1 : newIndex);
    m_updating = true;
    m_items.move(index, newIndex);
    favorites.move(from, to);
    writeFavorites(favorites);
    m_updating = false;
    endMoveRows();
}

QuickActionReader *FavoritesModel::actionReader() const
{
    // Created on first use, which may come from the const data(), hence the cast for the parent.
    if (!m_actionReader)
        m_actionReader = new QuickActionReader(const_cast<FavoritesModel *>(this));
    return m_actionReader;
}

void FavoritesModel::triggerAction(int index)
{
    if (index < 0 || index >= m_items.size()) {
        qmlInfo(this) << "invalid index " << index;
        return;
    }
    const TreeItem *item = m_items.at(index);
    if (item->type() != Action) {
        qmlInfo(this) << "item at index " << index << " is not an action";
        return;
    }
    actionReader()->trigger(params(item));
}

QVariantMap FavoritesModel::get(int index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    return m_items.at(index)->data();
}

int FavoritesModel::rowCount(const QModelIndex &) const
{
    return m_items.size();
}

QVariant FavoritesModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= m_items.size())
        return {};
    TreeItem *item = m_items.at(row);
    switch (role) {
    case ObjectRole:
        return QVariant::fromValue<QObject *>(item);
    case FavoriteRole:
        // Looked up in the stored list on each read, since with showPotential a row need not be a
        // favourite.
        return storedFavorites().contains(joinedLocation(item));
    case RemoteActionRole:
        return item->type() == Action ? actionReader()->remoteActionString(params(item)) : QString();
    default:
        return 0;
    }
}

QHash<int, QByteArray> FavoritesModel::roleNames() const
{
    return {{ObjectRole, "object"}, {FavoriteRole, "favorite"}, {RemoteActionRole, "remoteAction"}};
}

void FavoritesModel::setFilter(const QStringList &filter)
{
    if (filter == m_filter)
        return;
    // One unknown value rejects the whole filter: the old one stays and no signal is sent.
    for (const QString &value : filter) {
        if (!FilterValues.contains(value)) {
            qCWarning(lcSettingsFramework) << "Unknown favorites filter type:" << value;
            return;
        }
    }
    m_filter = filter;
    updatePotentialItems();
    updateItems(m_completed);
    emit filterChanged();
}

void FavoritesModel::setShowPotential(bool showPotential)
{
    if (showPotential == m_showPotential)
        return;
    m_showPotential = showPotential;
    updatePotentialItems();
    updateItems(m_completed);
    emit showPotentialChanged();
}

void FavoritesModel::setPath(const QStringList &path)
{
    if (path == m_path)
        return;
    m_path = path;
    m_rootItem = m_registry->getItem(path);
    // The path is kept although nothing was found: the rows become empty, and resetModel tries the
    // path again when the registry content changes.
    if (!m_rootItem)
        qCWarning(lcSettingsFramework) << "FavoritesModel: path not found" << path;
    updatePotentialItems();
    updateItems(m_completed);
    emit pathChanged();
}

void FavoritesModel::setKey(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    // With the pointer cleared, updateItems opens the new key; before completion that waits until
    // the value is first needed.
    delete m_favorites;
    m_favorites = nullptr;
    updateItems(m_completed);
    emit keyChanged();
}

QString FavoritesModel::userModifiedKey() const
{
    return m_userModified ? m_userModified->key() : QString();
}

void FavoritesModel::setUserModifiedKey(const QString &key)
{
    if (m_userModified && m_userModified->key() == key)
        return;
    // Remembered before the delete, so that clearing a key that was not set sends no signals.
    const bool hadValue = m_userModified;
    delete m_userModified;
    m_userModified = nullptr;
    if (key.isEmpty()) {
        if (hadValue) {
            emit userModifiedKeyChanged();
            emit userModifiedChanged();
        }
        return;
    }
    m_userModified = new MGConfItem(key, this);
    connect(m_userModified, &MGConfItem::valueChanged, this, &FavoritesModel::userModifiedChanged);
    emit userModifiedKeyChanged();
    emit userModifiedChanged();
}

bool FavoritesModel::userModified() const
{
    // False when no key is set or the key holds no value yet.
    return m_userModified && m_userModified->value(false).toBool();
}
