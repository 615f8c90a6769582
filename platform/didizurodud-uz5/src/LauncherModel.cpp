/*
 * Turns the .desktop files found in a list of directories into a model of LauncherItem objects,
 * and can keep that model in step with the disk. readItems() does the scanning: the constructors
 * that take or look up directories fill the list once, while initialize() fills it and then
 * watches the directories. A change in one of them runs rescan(), which compares file paths and
 * applies just the difference. The lookups walk the list from the start and skip entries that are
 * not LauncherItems.
 */
#include "didizurodud-uz5/LauncherModel.h"

#include "didizurodud-uz5/LauncherItem.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

LauncherModel::LauncherModel(QObject *parent)
    : LauncherModel(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), parent)
{
}

LauncherModel::LauncherModel(const QStringList &directories, QObject *parent)
    : QObjectListModel(parent)
{
    setItems(readItems(directories, this));
}

// Leaves the list empty and unwatched, so nothing is read from disk until initialize() is called.
LauncherModel::LauncherModel(InitializationMode, QObject *parent)
    : QObjectListModel(parent)
{
}

LauncherModel::~LauncherModel() = default;

void LauncherModel::initialize()
{
    m_directories = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    setItems(readItems(m_directories, this));
    m_watcher = new QFileSystemWatcher(this);
    for (const QString &directory : qAsConst(m_directories)) {
        if (QDir(directory).exists())
            m_watcher->addPath(directory);
    }
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &LauncherModel::rescan);
}

void LauncherModel::rescan()
{
    // Read without a parent, because surplus objects are deleted below and just the new ones are
    // handed to the model. With a and b listed and b and c on disk, a goes, the second b is
    // deleted and c is added.
    const QList<QObject *> present = readItems(m_directories, nullptr);
    QSet<QString> paths;
    for (QObject *object : present)
        paths.insert(static_cast<LauncherItem *>(object)->filePath());
    for (QObject *object : getList()) {
        auto *item = qobject_cast<LauncherItem *>(object);
        if (item && !paths.contains(item->filePath())) {
            removeItem(item);
            // Deferred, so the pointer just announced as removed stays usable until control
            // returns to the event loop.
            item->deleteLater();
        }
    }
    for (QObject *object : present) {
        auto *item = static_cast<LauncherItem *>(object);
        // The object already listed is kept, so pointers to it stay valid across a rescan.
        if (itemInModel(item->filePath())) {
            delete item;
        } else {
            item->setParent(this);
            addItem(item);
        }
    }
}

void LauncherModel::setScope(const QString &scope)
{
    if (m_scope == scope)
        return;
    m_scope = scope;
    emit scopeChanged();
}

void LauncherModel::setHiddenApplications(const QStringList &paths)
{
    if (m_hiddenApplications == paths)
        return;
    m_hiddenApplications = paths;
    emit hiddenApplicationsChanged();
}

void LauncherModel::setIconDirectories(const QStringList &directories)
{
    if (m_iconDirectories == directories)
        return;
    m_iconDirectories = directories;
    emit iconDirectoriesChanged();
}

bool LauncherModel::isHidden(LauncherItem *item) const
{
    return item && m_hiddenApplications.contains(item->filePath());
}

LauncherItem *LauncherModel::itemInModel(const QString &path) const
{
    for (QObject *object : getList()) {
        auto *item = qobject_cast<LauncherItem *>(object);
        if (item && item->filePath() == path)
            return item;
    }
    return nullptr;
}

int LauncherModel::indexInModel(const QString &fileName) const
{
    const QList<QObject *> items = getList();
    for (int row = 0; row < items.size(); ++row) {
        auto *item = qobject_cast<LauncherItem *>(items.at(row));
        if (item && item->filename() == fileName)
            return row;
    }
    return -1;
}

LauncherItem *LauncherModel::itemForService(const QString &service) const
{
    // Without this, an empty name would match the first item whose service name is empty.
    if (service.isEmpty())
        return nullptr;
    for (int row = 0; row < rowCount(); ++row) {
        auto *item = qobject_cast<LauncherItem *>(get(row));
        if (item && item->dBusServiceName() == service)
            return item;
    }
    return nullptr;
}

QList<QObject *> LauncherModel::readItems(const QStringList &directories, QObject *owner)
{
    QList<LauncherItem *> found;
    QSet<QString> seen;
    for (const QString &directory : directories) {
        const QDir folder(directory);
        for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
            if (seen.contains(name))
                continue;
            // Marked before the validity check: the first directory with a name decides, so an
            // invalid file there also hides a valid one of the same name further on.
            seen.insert(name);
            auto *item = new LauncherItem(folder.absoluteFilePath(name), owner);
            if (item->isValid())
                found.append(item);
            else
                delete item;
        }
    }
    // Stable, so equal titles keep directory order and then file name order.
    std::stable_sort(found.begin(), found.end(), [](const LauncherItem *a, const LauncherItem *b) {
        return a->title().localeAwareCompare(b->title()) < 0;
    });
    return QList<QObject *>(found.begin(), found.end());
}
