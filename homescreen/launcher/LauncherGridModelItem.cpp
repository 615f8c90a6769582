/*
 * Holds one folder of the grid: a list of applications and further folders with a title and an
 * icon. The title is left to the menu file, which the root writes, while the icon goes at once
 * into a key file of the folder's own, created when an icon is first set. Each folder listens to
 * its entries through follow() and emits their signals as its own, so a change at any depth climbs
 * to the root: saveNeeded asks for a save, arrangementEdited reports an edit.
 */
#include "LauncherGridModelItem.h"

#include "FolderKeyFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <didizurodud-uz5/LauncherItem.h>

LauncherGridModelItem::LauncherGridModelItem(QObject *parent)
    : QObjectListModel(parent)
{
    connect(this, &QObjectListModel::itemRemoved, this, &LauncherGridModelItem::handleRemoved);
    connect(this, &QObjectListModel::itemAdded, this, &LauncherGridModelItem::handleAdded);
    // A move within the list adds and removes no entry, so it needs a save but no change to the
    // connections that follow() manages.
    connect(this, &QAbstractItemModel::rowsMoved, this, &LauncherGridModelItem::saveNeeded);
}

QString LauncherGridModelItem::configurationDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/glimmark/");
}

void LauncherGridModelItem::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
    emit saveNeeded();
    emit arrangementEdited();
}

void LauncherGridModelItem::setIconId(const QString &iconId)
{
    if (m_iconId == iconId)
        return;
    m_iconId = iconId;
    saveDirectoryFile();
    emit iconIdChanged();
    emit arrangementEdited();
}

void LauncherGridModelItem::setParentFolder(LauncherGridModelItem *folder)
{
    if (m_parentFolder == folder)
        return;
    m_parentFolder = folder;
    emit parentFolderChanged();
}

bool LauncherGridModelItem::isUpdating() const
{
    for (QObject *object : getList()) {
        auto *item = qobject_cast<LauncherItem *>(object);
        if (item && item->isUpdating())
            return true;
    }
    return false;
}

// The mean over the applications being updated, rounded down: 30 and 80 give 55, and idle ones do
// not count. A value outside 0 to 100 is not averaged but returned as it is, from the first
// application that has one. With nothing updating the result is 0.
int LauncherGridModelItem::updatingProgress() const
{
    int sum = 0;
    int count = 0;
    for (QObject *object : getList()) {
        auto *item = qobject_cast<LauncherItem *>(object);
        if (!item || !item->isUpdating())
            continue;
        const int progress = item->updatingProgress();
        if (progress < 0 || progress > 100)
            return progress;
        sum += progress;
        ++count;
    }
    return count == 0 ? 0 : sum / count;
}

LauncherGridModelItem *LauncherGridModelItem::createFolder(int index, const QString &name)
{
    if (index < 0 || index > rowCount())
        return nullptr;
    auto *folder = new LauncherGridModelItem(this);
    folder->setTitle(name);
    folder->setParentFolder(this);
    // A folder made on an occupied place takes over the entry that stood there: at index 1, A, B,
    // C becomes A, a folder holding B, C. At index rowCount() an empty folder is appended instead.
    if (index < rowCount()) {
        QObject *standing = get(index);
        replaceItem(index, folder);
        folder->addItem(standing);
    } else {
        insertItem(index, folder);
    }
    emit saveNeeded();
    emit arrangementEdited();
    return folder;
}

void LauncherGridModelItem::destroyFolder()
{
    if (itemCount() > 0)
        qWarning() << "Removing a folder that is not empty.";
    // Kept in a local, because m_parentFolder is cleared below while the parent still has to emit
    // arrangementEdited.
    LauncherGridModelItem *parent = m_parentFolder;
    if (m_parentFolder) {
        m_parentFolder->removeItem(this);
        m_parentFolder = nullptr;
    }
    if (!m_directoryFile.isEmpty())
        QFile::remove(m_directoryFile);
    emit saveNeeded();
    // Taken out of its parent, the folder is no longer followed: the parent tells of the change.
    if (parent)
        emit parent->arrangementEdited();
    // Deferred to the event loop, so that code still running on this folder, such as the slots of
    // its signals, does not find it deleted.
    deleteLater();
}

void LauncherGridModelItem::loadDirectoryFile(const QString &path)
{
    // A relative name is taken from the configuration directory. The path is kept even when the
    // icon cannot be read, because it also serves as the folder's key for remembered positions and
    // as the file a later icon is written to.
    m_directoryFile = path.startsWith(QLatin1Char('/')) ? path : configurationDirectory() + path;
    QString error;
    const QString icon = FolderKeyFile::readIcon(m_directoryFile, &error);
    if (!error.isEmpty()) {
        qWarning().noquote() << "Failed to load .directory file" << error;
        return;
    }
    m_iconId = icon;
    emit iconIdChanged();
}

void LauncherGridModelItem::saveDirectoryFile()
{
    if (m_directoryFile.isEmpty()) {
        QTemporaryFile file(configurationDirectory() + QStringLiteral("FolderXXXXXX.directory"));
        // The temporary file only reserves a unique name. It must outlive this object, and being
        // empty it counts for FolderKeyFile::writeIcon() as a file with nothing to keep.
        file.setAutoRemove(false);
        if (!file.open()) {
            qWarning().noquote() << "Cannot open" << file.fileTemplate();
            return;
        }
        m_directoryFile = file.fileName();
        emit directoryFileChanged();
        // The menu file has to name the new key file, or the next load would not find the icon.
        emit saveNeeded();
    }
    QString error;
    if (!FolderKeyFile::writeIcon(m_directoryFile, m_iconId, &error))
        qWarning().noquote() << "Cannot open" << m_directoryFile << error;
}

void LauncherGridModelItem::clearFolder()
{
    for (QObject *object : getList()) {
        // Cut off first, so that nothing the entries emit while being cleared climbs to the root
        // as a change. Sub-folders are emptied and deleted, but their key files stay on disk,
        // unlike in destroyFolder(); applications are merely let go.
        disconnect(object, nullptr, this, nullptr);
        if (auto *folder = qobject_cast<LauncherGridModelItem *>(object)) {
            folder->clearFolder();
            folder->deleteLater();
        }
    }
    reset();
}

void LauncherGridModelItem::handleAdded(QObject *item)
{
    follow(item, true);
    emit saveNeeded();
}

void LauncherGridModelItem::handleRemoved(QObject *item)
{
    follow(item, false);
    emit saveNeeded();
}

// Connects or disconnects one entry. An entry that is updating as it comes or goes changes the
// folder's own state and progress at that moment, so both signals are emitted here without waiting
// for the entry to emit them.
void LauncherGridModelItem::follow(QObject *object, bool connected)
{
    if (auto *folder = qobject_cast<LauncherGridModelItem *>(object)) {
        if (folder->isUpdating()) {
            emit isUpdatingChanged();
            emit updatingProgressChanged();
        }
        if (connected) {
            connect(folder, &LauncherGridModelItem::saveNeeded, this, &LauncherGridModelItem::saveNeeded);
            connect(folder, &LauncherGridModelItem::arrangementEdited, this, &LauncherGridModelItem::arrangementEdited);
            connect(folder, &LauncherGridModelItem::isUpdatingChanged, this, &LauncherGridModelItem::isUpdatingChanged);
            connect(folder, &LauncherGridModelItem::updatingProgressChanged, this,
                    &LauncherGridModelItem::updatingProgressChanged);
        } else {
            // Drops every connection from the entry to this folder, so a folder moved elsewhere
            // reports to its new holder only.
            disconnect(folder, nullptr, this, nullptr);
        }
    } else if (auto *item = qobject_cast<LauncherItem *>(object)) {
        if (item->isUpdating()) {
            emit isUpdatingChanged();
            emit updatingProgressChanged();
        }
        if (connected) {
            connect(item, &LauncherItem::isTemporaryChanged, this, &LauncherGridModelItem::saveNeeded);
            connect(item, &LauncherItem::isUpdatingChanged, this, &LauncherGridModelItem::isUpdatingChanged);
            connect(item, &LauncherItem::updatingProgressChanged, this,
                    &LauncherGridModelItem::updatingProgressChanged);
        } else {
            disconnect(item, nullptr, this, nullptr);
        }
    }
}
