/*
 * Builds the settings tree from JSON entry files and keeps it in step with the folder and with the
 * masked paths. A directory change restarts a timer, whose timeout compares file names with those
 * already loaded, then removes or adds entries file by file. Each inserted entry is tagged with
 * its file name, which is how removal finds it again. A masked entry stays out of the tree, but
 * its path and file are recorded so that unmasking can reload that file. Listeners hear of a
 * finished update through contentChanged, while items deleted on the way announce themselves
 * through QObject::destroyed.
 */
#include "PluginRegistry.h"

#include "FavoritesBlacklist.h"
#include "SettingsLog.h"
#include "TreeItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTranslator>
#include <kestrane_access_control.h>
#include <mlite5/MGConfItem.h>
#include <unistd.h>

namespace {

const QString MaskedSettingsKey = QStringLiteral("/apps/vinta-settings/maskedSettings");
const QString EntrySuffix = QStringLiteral(".json");
const QString FakePrefix = QStringLiteral("fake");

// Empty parts are skipped, so "/a//b/" gives a and b; a path without any segment gives an empty
// list, which addresses the root.
QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool userInGroup(const QString &group)
{
    // The check uses the effective user. The converted group name is a temporary that lives until
    // the call returns, so its pointer must not be kept.
    return kestrane_access_control_hasgroup(geteuid(), group.toLocal8Bit().constData());
}

} // namespace

PluginRegistry::PluginRegistry(const Locations &locations, int debounceMs, QObject *parent)
    : QObject(parent)
    , m_locations(locations)
    , m_watcher(new QFileSystemWatcher(this))
    , m_root(new TreeItem(QString(), {}))
    , m_maskedSettings(new MGConfItem(MaskedSettingsKey, this))
    , m_reloadTimer(new QTimer(this))
    , m_favoritesBlacklist(loadFavoritesBlacklist(locations.favoritesBlacklist))
{
    // Must be read before the first scan below, because addEntriesForFile consults it to decide
    // what stays out of the tree.
    m_maskedPaths = m_maskedSettings->value().toStringList();
    connect(m_maskedSettings, &MGConfItem::valueChanged, this, &PluginRegistry::maskedSettingsChanged);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(debounceMs);
    // Restarting a running single-shot timer postpones it, so a burst of changes leads to one
    // scan: with 2000 ms, changes at 0, 500 and 1500 ms give a scan at 3500 ms.
    connect(m_reloadTimer, &QTimer::timeout, this, &PluginRegistry::monitoredDirectoryChanged);
    m_watcher->addPath(m_locations.entriesDirectory);
    monitoredDirectoryChanged();
    // The signal carries a path, so the overload of start without arguments is chosen and the
    // interval set above is kept.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer, qOverload<>(&QTimer::start));
}

PluginRegistry::~PluginRegistry()
{
    // The root has no QObject parent and has to be deleted by hand; its destructor takes the whole
    // tree along. The translators are children of this object, so they only need to be uninstalled
    // here.
    delete m_root;
    for (QTranslator *translator : qAsConst(m_translators))
        QCoreApplication::removeTranslator(translator);
}

PluginRegistry *PluginRegistry::instance()
{
    // The object is created once and not deleted afterwards, so pointers to it stay valid until
    // the process ends.
    static PluginRegistry *registry = new PluginRegistry(Locations());
    return registry;
}

TreeItem *PluginRegistry::getItem(const QStringList &path) const
{
    return m_root->findItem(path);
}

// Compares names only: a loaded file is not read again while its name stays in the folder.
// Vanished files are handled before new ones, and contentChanged is emitted once, after both
// passes.
void PluginRegistry::monitoredDirectoryChanged()
{
    const QStringList files = QDir(m_locations.entriesDirectory).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    bool changed = false;
    // A copy is walked because the loop removes names from m_loadedFiles.
    const QStringList loaded = m_loadedFiles;
    for (const QString &name : loaded) {
        if (files.contains(name))
            continue;
        removeEntriesForFile(name);
        m_loadedFiles.removeAll(name);
        changed = true;
    }
    // The names come sorted without regard to case, and a later entry replaces the map of an
    // earlier one at the same path. If a.json and b.json are both new and define the same path,
    // the entry from b.json stays.
    for (const QString &name : files) {
        if (!name.endsWith(EntrySuffix) || name.startsWith(FakePrefix) || m_loadedFiles.contains(name))
            continue;
        // Recorded before parsing, so a file that is rejected for its content or its groups counts
        // as loaded too.
        m_loadedFiles.append(name);
        addEntriesForFile(name);
        changed = true;
    }
    if (changed)
        emit contentChanged();
    // Checked up front to save the walk over the whole tree when nothing would be printed.
    if (lcSettingsFramework().isInfoEnabled())
        dumpTree(m_root, 0);
}

void PluginRegistry::addEntriesForFile(const QString &fileName)
{
    qCInfo(lcSettingsFramework) << Q_FUNC_INFO << "parsing" << fileName;
    QFile file(m_locations.entriesDirectory + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcSettingsFramework) << "Can't read entries file" << fileName;
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (document.isNull()) {
        qCWarning(lcSettingsFramework) << "Can't parse JSON file or file is empty:" << fileName;
        return;
    }
    if (!document.isObject()) {
        qCWarning(lcSettingsFramework) << "Registration file is in wrong format" << fileName;
        return;
    }
    const QJsonObject registration = document.object();
    const QString requiredGroup = registration.value(QStringLiteral("required_group")).toString();
    // An absent group field reads as an empty string and sets no restriction. Either group test
    // drops the whole file, including its translation catalogs.
    if (!requiredGroup.isEmpty() && !userInGroup(requiredGroup)) {
        qCDebug(lcSettingsFramework) << geteuid() << "does not belong to group" << requiredGroup;
        return;
    }
    const QString disabledGroup = registration.value(QStringLiteral("disabled_group")).toString();
    if (!disabledGroup.isEmpty() && userInGroup(disabledGroup)) {
        qCDebug(lcSettingsFramework) << geteuid() << "disabled for belonging to group" << disabledGroup;
        return;
    }
    loadTranslationCatalog(registration.value(QStringLiteral("translation_catalog")).toString());
    loadTranslationCatalog(registration.value(QStringLiteral("complementary_translation_catalog")).toString());

    const QJsonArray entries = registration.value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &value : entries) {
        QVariantMap entry = value.toObject().toVariantMap();
        if (!entry.contains(QStringLiteral("path"))) {
            qCWarning(lcSettingsFramework) << "Mandatory field \"path\" missing in entry on file" << fileName;
            continue;
        }
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (m_maskedPaths.contains(path)) {
            // Remembers which file to read again once this path is no longer masked.
            m_maskedRecords.insert(path, fileName);
            continue;
        }
        entry.insert(QStringLiteral("from_file"), fileName);
        m_root->insertItem(segments(path), entry);
    }
}

// Forgets the file's masked records and prunes its entries. Since children are visited before
// their parent, an item that has just lost its last child is already childless when its own turn
// comes.
void PluginRegistry::removeEntriesForFile(const QString &fileName)
{
    for (auto it = m_maskedRecords.begin(); it != m_maskedRecords.end();) {
        if (it.value() == fileName)
            it = m_maskedRecords.erase(it);
        else
            ++it;
    }
    m_root->removeItemsIf([&fileName](const TreeItem *item) {
        // An item that still has children is kept, as deleting it would delete them too.
        if (item->hasChildren())
            return false;
        const QVariant from = item->data().value(QStringLiteral("from_file"));
        // Items without a file tag were created implicitly as steps of a longer path, and serve no
        // purpose once they are childless.
        return !from.isValid() || from.toString() == fileName;
    });
}

// Works out which files are affected and reloads just those. If the masked list goes from a to b,
// with a recorded for x.json and b in the tree from y.json, both files are reloaded: a appears and
// b disappears.
void PluginRegistry::maskedSettingsChanged()
{
    QStringList masked = m_maskedSettings->value().toStringList();
    // Paths on the favorites blacklist are taken out of the new list, so this change cannot mask
    // them.
    masked.erase(std::remove_if(masked.begin(), masked.end(),
                                [this](const QString &path) { return m_favoritesBlacklist.contains(path); }),
                 masked.end());
    // Files are collected first because reloading alters m_maskedRecords, and as a set so that a
    // file with several affected paths is reloaded once.
    QSet<QString> reload;
    for (auto it = m_maskedRecords.cbegin(); it != m_maskedRecords.cend(); ++it) {
        if (!masked.contains(it.key()))
            reload.insert(it.value());
    }
    for (const QString &path : qAsConst(masked)) {
        if (m_maskedPaths.contains(path))
            continue;
        if (const TreeItem *item = m_root->findItem(segments(path)))
            reload.insert(item->data().value(QStringLiteral("from_file")).toString());
    }
    // Must be updated before the reload, since addEntriesForFile tests each path against this
    // list.
    m_maskedPaths = masked;
    if (reload.isEmpty())
        return;
    for (const QString &fileName : qAsConst(reload)) {
        removeEntriesForFile(fileName);
        addEntriesForFile(fileName);
    }
    emit contentChanged();
}

// Qt asks the translator installed last first, so the "_eng_en" catalog goes in before the
// localized one and answers just for the texts that one lacks. The hash keeps a catalog named by
// several files from being installed twice.
void PluginRegistry::loadTranslationCatalog(const QString &catalog)
{
    if (catalog.isEmpty())
        return;
    const QString fallbackKey = catalog + QStringLiteral("_eng_en");
    if (!m_translators.contains(fallbackKey)) {
        auto *translator = new QTranslator(this);
        m_translators.insert(fallbackKey, translator);
        translator->load(fallbackKey, m_locations.translationsDirectory);
        QCoreApplication::installTranslator(translator);
    }
    if (!m_translators.contains(catalog)) {
        auto *translator = new QTranslator(this);
        m_translators.insert(catalog, translator);
        translator->load(QLocale(), catalog, QStringLiteral("-"), m_locations.translationsDirectory);
        QCoreApplication::installTranslator(translator);
    }
}

void PluginRegistry::dumpTree(const TreeItem *item, int level) const
{
    // The comparison treats all children as equal, so the listing follows no particular order. The
    // depth of 1 leaves the descent to the recursion below, which tracks the level.
    const QList<TreeItem *> children = item->getSubitems([](const TreeItem *, const TreeItem *) { return false; }, 1);
    for (const TreeItem *child : children) {
        qCInfo(lcSettingsFramework) << level << "key:" << child->name()
                                    << "data:" << child->data().value(QStringLiteral("from_file"));
        dumpTree(child, level + 1);
    }
}
