/*
 * Keeps a launcher model and the stored lock-screen shortcuts in step. The blocker's filtered list
 * feeds the watcher, and a change of the watcher's file paths is merged back into the stored list
 * through the blocker. Lookups by desktop file search the watcher's rows.
 */
#include "Shortcuts.h"

#include "SettingsBlocker.h"

#include <didizurodud-uz5/LauncherItem.h>
#include <didizurodud-uz5/LauncherWatcherModel.h>

class ShortcutsPrivate {
public:
    explicit ShortcutsPrivate(QObject *owner)
        : watcher(new LauncherWatcherModel(owner))
        , blocker(new SettingsBlocker(owner))
    {
    }

    LauncherWatcherModel *watcher;
    SettingsBlocker *blocker;
};

Shortcuts::Shortcuts(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ShortcutsPrivate>(this))
{
    // Filled before the connections exist, so this first fill is not merged back into the stored
    // shortcuts.
    d->watcher->setFilePaths(d->blocker->lockscreenShortcuts());
    connect(d->watcher, &LauncherWatcherModel::filePathsChanged, this,
            [this] { d->blocker->updateLockscreenShortcuts(d->watcher->filePaths()); });
    connect(d->blocker, &SettingsBlocker::lockscreenShortcutsChanged, this, [this] {
        // The watcher is refilled before the signal, so a listener that calls itemForFilePath()
        // searches the new paths.
        d->watcher->setFilePaths(d->blocker->lockscreenShortcuts());
        emit lockscreenShortcutsChanged();
    });
}

Shortcuts::~Shortcuts()
{
    // Before the private part goes: the connections above reach it.
    delete d->blocker;
    delete d->watcher;
}

QStringList Shortcuts::lockscreenShortcuts() const
{
    return d->blocker->lockscreenShortcuts();
}

LauncherItem *Shortcuts::itemForFilePath(const QString &desktopFile) const
{
    for (int row = 0; row < d->watcher->itemCount(); ++row) {
        auto *item = static_cast<LauncherItem *>(d->watcher->get(row));
        if (item->filePath() == desktopFile)
            return item;
    }
    return nullptr;
}

bool Shortcuts::isDesktopFile(const QString &file) const
{
    return d->blocker->isDesktopFile(file);
}
