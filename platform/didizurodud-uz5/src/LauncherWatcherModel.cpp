/*
 * Lists launcher items for an explicit set of files and drops an item when its file disappears.
 * setFilePaths() replaces the items and the watched paths together, with clearItems() undoing the
 * previous set, and the watcher's signal leads to fileChanged().
 */
#include "didizurodud-uz5/LauncherWatcherModel.h"

#include "didizurodud-uz5/LauncherItem.h"

#include <QFileInfo>

LauncherWatcherModel::LauncherWatcherModel(QObject *parent)
    : QObjectListModel(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &LauncherWatcherModel::fileChanged);
}

QStringList LauncherWatcherModel::filePaths() const
{
    QStringList paths;
    for (QObject *object : getList())
        paths.append(static_cast<LauncherItem *>(object)->filePath());
    return paths;
}

void LauncherWatcherModel::setFilePaths(const QStringList &paths)
{
    const QStringList before = filePaths();
    QStringList existing;
    for (const QString &path : paths) {
        if (QFileInfo(path).isFile() && !existing.contains(path))
            existing.append(path);
    }
    // Order counts: the same files in another order rebuild the list.
    if (existing == before)
        return;
    clearItems();
    QList<QObject *> items;
    for (const QString &path : existing)
        items.append(new LauncherItem(path, this));
    setItems(items);
    if (!existing.isEmpty())
        m_watcher.addPaths(existing);
    emit filePathsChanged();
}

void LauncherWatcherModel::fileChanged(const QString &path)
{
    // An edit that leaves the file in place changes nothing here.
    if (QFileInfo(path).isFile())
        return;
    const QList<QObject *> items = getList();
    for (QObject *object : items) {
        auto *item = static_cast<LauncherItem *>(object);
        if (item->filePath() == path) {
            removeItem(item);
            item->deleteLater();
        }
    }
    emit filePathsChanged();
}

void LauncherWatcherModel::clearItems()
{
    // Copied first, because the objects are deleted only after the model has let go of them.
    const QList<QObject *> items = getList();
    // QFileSystemWatcher prints a warning when given an empty list, hence the check.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    reset();
    qDeleteAll(items);
}
