/*
 * Scans the desktop files of the applications directories into in-memory tables and answers
 * queries about applications, tasks, intents, URL handlers and defaults from them. A scan reads
 * the user's default list first, then fills the application and handler tables file by file, and
 * last matches the defaults against the files it met. Changes seen by the file watcher run the
 * whole scan again, so pointers and references into the tables last only until then. Setting or
 * removing a default works on the tables and the user's file directly, without a scan.
 */
#include "Core/ApplicationRegistry.h"

#include "Core/Manifest.h"
#include "Core/MimeappsList.h"
#include "Core/PackageInfo.h"
#include "Core/VersionOverrides.h"

#include <mlite5/MDesktopEntry.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QVersionNumber>
#include <algorithm>
#include <caller/QtCallerLog.h>

namespace Core {
namespace {

const QLatin1String schemeHandlerPrefix("x-scheme-handler/");
const QLatin1String urlHandlerPrefix("x-url-handler/");
constexpr int maxTaskNameLength = 64;

// Getters that return a reference need an object to refer to when the application is unknown. This
// static and the three like it below live as long as the process, so such a reference does not
// dangle.
const ApplicationLaunchData &defaultLaunchData()
{
    static const ApplicationLaunchData data;
    return data;
}

const ApplicationRegistry::NameAndIcon &emptyNameAndIcon()
{
    static const ApplicationRegistry::NameAndIcon pair;
    return pair;
}

const ApplicationRegistry::TaskInfo &defaultTaskInfo()
{
    static const ApplicationRegistry::TaskInfo info;
    return info;
}

const Manifest &emptyManifest()
{
    static const Manifest manifest;
    return manifest;
}

// Accepts 1 to 64 ASCII letters and digits with no digit in front: "Sync2" passes, "2Sync" and
// "my-task" do not. The dot is thereby kept out of names, which matters because task ids are taken
// apart at their last dot.
bool isValidTaskName(const QString &name)
{
    if (name.isEmpty() || name.size() > maxTaskNameLength || name.at(0).isDigit())
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const ushort code = c.unicode();
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    });
}

} // namespace

class ApplicationRegistryPrivate {
public:
    using TaskInfo = ApplicationRegistry::TaskInfo;

    // What one desktop file yields. scanDirectory() fills it by position in a braced list, so a
    // field added or moved here must be added or moved there as well.
    struct ApplicationInfo {
        QString desktopFile;
        QSet<QString> intents;
        QMap<QString, TaskInfo> tasks;
        ApplicationLaunchData launchData;
        ApplicationRegistry::NameAndIcon nameAndIcon;
        bool supportMimeParents = false;
        Manifest manifest;
        QString certificateId;
    };

    explicit ApplicationRegistryPrivate(ApplicationRegistry *registry)
        : q(registry)
    {
    }

    static QMap<QString, TaskInfo> parseTasks(const ApplicationId &applicationId, const MDesktopEntry &entry);
    static QSet<QString> parseIntents(const QString &value);

    void parseApplications();
    void scanDirectory(const QString &directory, QHash<QString, QString> &fileIds, QStringList &newWatches);
    void registerHandler(const QString &mimeType, const QString &applicationId);
    void rebuildDefaultHandlers(const QHash<QString, QString> &fileIds);
    const ApplicationInfo *find(const ApplicationId &applicationId) const;
    QString mimeTypeName(const QUrl &url) const;
    void appendHandlers(const QString &key, QStringList &result) const;

    QMimeDatabase mimeDatabase;
    // Application ids by key, in the order they were registered. A key is a MIME type name, or a
    // scheme or URL pattern with its "x-scheme-handler/" or "x-url-handler/" prefix.
    QMap<QString, QStringList> handlers;
    // Application id by MIME type. It shares its keys with defaultHandlerFiles, so an entry is
    // added to or taken from both together.
    QMap<QString, QString> defaultHandlers;
    // Keyed by the id's text. The map's sorted order is what gives the query results built by
    // walking it their id order.
    QMap<QString, ApplicationInfo> applications;
    QFileSystemWatcher watcher;
    VersionOverrides versionOverrides;
    // Filled only while a scan runs: the user's default list, each MIME type with its desktop-file
    // names in order of preference.
    QMap<QString, QStringList> mimeappsEntries;
    QStringList allMimeTypes;
    /// The desktop-file name behind each default, for taking it out of the file again.
    QMap<QString, QString> defaultHandlerFiles;
    /// The desktop-file name of every application read since start, kept past its removal.
    QHash<QString, QString> desktopFileNames;
    ApplicationRegistry *q;
};

// Collects the groups "X-Task NAME" and "X-Service NAME"; 7 and 10 are the lengths of the two
// prefixes with their space. Both kinds share one map keyed by the bare name, so of two groups
// with the same name the one read later stays.
QMap<QString, ApplicationRegistryPrivate::TaskInfo>
ApplicationRegistryPrivate::parseTasks(const ApplicationId &applicationId, const MDesktopEntry &entry)
{
    QMap<QString, TaskInfo> tasks;
    const QStringList groups = entry.groups();
    for (const QString &group : groups) {
        QString name;
        if (group.startsWith(QLatin1String("X-Task ")))
            name = group.mid(7);
        else if (group.startsWith(QLatin1String("X-Service ")))
            name = group.mid(10);
        else
            continue;
        if (name.isEmpty())
            continue;
        if (!isValidTaskName(name)) {
            qWarning() << "Invalid task name:" << name;
            continue;
        }
        TaskInfo info{ApplicationTaskId(applicationId, name), entry.value(group, QStringLiteral("Type")),
                      entry.value(group, QStringLiteral("Exec")),
                      entry.stringListValue(group, QStringLiteral("Permissions")),
                      entry.stringListValue(group, QStringLiteral("Conditions"))};
        // A task without a command of its own runs the application's start line.
        if (info.exec.isEmpty())
            info.exec = entry.exec();
        tasks.insert(name, info);
    }
    return tasks;
}

// Keeps only the intent name of each part, cutting at the first colon and then at the first slash:
// "open:x;share/y" gives "open" and "share". The set drops repeated names.
QSet<QString> ApplicationRegistryPrivate::parseIntents(const QString &value)
{
    QSet<QString> intents;
    const QStringList parts = value.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        const QString beforeColon = part.section(QLatin1Char(':'), 0, 0);
        intents.insert(beforeColon.section(QLatin1Char('/'), 0, 0));
    }
    return intents;
}

// Rebuilds the tables from nothing, yet leaves desktopFileNames alone, since
// removeDefaultHandlers() needs the names of applications that are gone. The default list must be
// read before rebuildDefaultHandlers() uses it, and the signal comes last so that listeners query
// finished tables.
void ApplicationRegistryPrivate::parseApplications()
{
    mimeappsEntries = MimeappsList(MimeappsList::userFilePath()).readEntries();
    handlers.clear();
    applications.clear();
    QHash<QString, QString> fileIds;
    QStringList newWatches;
    const QStringList directories = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &directory : directories)
        scanDirectory(directory, fileIds, newWatches);
    // Qt prints a warning when addPaths() gets an empty list, which would be the usual case on a
    // rescan.
    if (!newWatches.isEmpty())
        watcher.addPaths(newWatches);
    rebuildDefaultHandlers(fileIds);
    mimeappsEntries.clear();
    // Dropping the type names makes the next scan with a wildcard list the MIME database afresh.
    allMimeTypes.clear();
    emit q->manifestsChanged();
}

void ApplicationRegistryPrivate::scanDirectory(const QString &directory, QHash<QString, QString> &fileIds,
                                               QStringList &newWatches)
{
    const QDir dir(directory);
    if (!dir.exists())
        return;
    const QStringList watchedDirectories = watcher.directories();
    if (!watchedDirectories.contains(directory))
        newWatches.append(directory);
    // The watcher forgets a file once it is deleted or renamed, so a file replaced that way is
    // missing from this list and gets watched again. Paths it still holds are left out of the new
    // ones.
    const QStringList watchedFiles = watcher.files();
    const QSet<QString> watched(watchedFiles.cbegin(), watchedFiles.cend());
    const QStringList fileNames = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files);
    for (const QString &fileName : fileNames) {
        const QString path = dir.filePath(fileName);
        // The path is added before the entry is checked, so a desktop file that is broken now
        // still triggers a reload when it is changed.
        if (!watched.contains(path))
            newWatches.append(path);
        const MDesktopEntry entry(path);
        if (!entry.isValid())
            continue;
        // The organisation and application names written in the entry come first; the file name
        // serves only when they give no valid id. A file that fails both ways is skipped with a
        // warning and leaves no trace in the tables except its watch.
        ApplicationId applicationId(entry.appOrgname(), entry.appName());
        if (!applicationId.isValid())
            applicationId = ApplicationId::fromDesktopFile(fileName);
        if (!applicationId.isValid()) {
            qWarning() << "Invalid app ID in" << fileName;
            continue;
        }
        const QString id = applicationId.toString();
        fileIds.insert(fileName, id);
        desktopFileNames.insert(id, fileName);

        ApplicationInfo info{path,
                             parseIntents(sandboxValue(entry, QStringLiteral("Intents"))),
                             parseTasks(applicationId, entry),
                             ApplicationLaunchData(entry),
                             {entry.name(), entry.icon()},
                             entry.supportMimeParents(),
                             Manifest(applicationId),
                             readCertificateId(applicationId)};
        applications.insert(id, std::move(info));
        const QStringList mimeTypes = entry.mimeType();
        for (const QString &mimeType : mimeTypes)
            registerHandler(mimeType, id);
    }
}

void ApplicationRegistryPrivate::registerHandler(const QString &mimeType, const QString &applicationId)
{
    auto add = [&](const QString &key) {
        QStringList &ids = handlers[key];
        if (!ids.contains(applicationId))
            ids.append(applicationId);
    };
    if (mimeType.startsWith(schemeHandlerPrefix) || mimeType.startsWith(urlHandlerPrefix) ||
        !mimeType.endsWith(QLatin1Char('*'))) {
        add(mimeType);
        return;
    }
    const QString prefix = mimeType.left(mimeType.size() - 1);
    if (prefix.contains(QLatin1Char('*')))
        return;
    // Listing the whole database is costly; only wildcards need it, and a scan lists it at most once.
    if (allMimeTypes.isEmpty()) {
        const QList<QMimeType> types = mimeDatabase.allMimeTypes();
        allMimeTypes.reserve(types.size());
        for (const QMimeType &type : types)
            allMimeTypes.append(type.name());
    }
    for (const QString &name : qAsConst(allMimeTypes)) {
        if (name.startsWith(prefix))
            add(name);
    }
}

// For each type the first listed file that this scan found becomes the default: with
// "gone.desktop" then "edit.desktop" listed and only the second installed, the second wins. A type
// whose files are all unknown gets no default, though the user's file keeps its line.
void ApplicationRegistryPrivate::rebuildDefaultHandlers(const QHash<QString, QString> &fileIds)
{
    defaultHandlers.clear();
    defaultHandlerFiles.clear();
    for (auto entry = mimeappsEntries.cbegin(); entry != mimeappsEntries.cend(); ++entry) {
        for (const QString &fileName : entry.value()) {
            const auto found = fileIds.constFind(fileName);
            if (found == fileIds.constEnd())
                continue;
            defaultHandlers.insert(entry.key(), found.value());
            defaultHandlerFiles.insert(entry.key(), fileName);
            break;
        }
    }
}

// Gives null for an application that is not registered. The pointer leads into the map, so it must
// not be kept across a scan.
const ApplicationRegistryPrivate::ApplicationInfo *
ApplicationRegistryPrivate::find(const ApplicationId &applicationId) const
{
    const auto found = applications.constFind(applicationId.toString());
    return found == applications.constEnd() ? nullptr : &found.value();
}

QString ApplicationRegistryPrivate::mimeTypeName(const QUrl &url) const
{
    return mimeDatabase.mimeTypeForUrl(url).name();
}

void ApplicationRegistryPrivate::appendHandlers(const QString &key, QStringList &result) const
{
    const auto found = handlers.constFind(key);
    if (found != handlers.constEnd())
        result.append(found.value());
}

ApplicationRegistry *ApplicationRegistry::instance()
{
    static ApplicationRegistry *registry = new ApplicationRegistry;
    return registry;
}

ApplicationRegistry::ApplicationRegistry(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ApplicationRegistryPrivate>(this))
{
    // The first scan ends before anyone outside can connect to manifestsChanged(), so a user of
    // the registry has to read it once without waiting for the signal.
    d->parseApplications();
    connect(&d->watcher, &QFileSystemWatcher::fileChanged, this, &ApplicationRegistry::reload);
    connect(&d->watcher, &QFileSystemWatcher::directoryChanged, this, &ApplicationRegistry::reload);
}

ApplicationRegistry::~ApplicationRegistry() = default;

void ApplicationRegistry::reload()
{
    d->parseApplications();
}

QString ApplicationRegistry::desktopFile(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->desktopFile : QString();
}

QString ApplicationRegistry::certificateId(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->certificateId : QString();
}

const ApplicationLaunchData &ApplicationRegistry::launchData(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->launchData : defaultLaunchData();
}

bool ApplicationRegistry::isSingleInstance(const ApplicationId &applicationId) const
{
    return launchData(applicationId).singleInstance;
}

const ApplicationRegistry::NameAndIcon &ApplicationRegistry::nameAndIcon(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->nameAndIcon : emptyNameAndIcon();
}

bool ApplicationRegistry::handlesIntent(const ApplicationId &applicationId, const QString &intentName) const
{
    const auto *info = d->find(applicationId);
    return info && info->intents.contains(intentName);
}

QList<ApplicationRegistry::TaskInfo> ApplicationRegistry::tasks(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->tasks.values() : QList<TaskInfo>();
}

// An unknown application and an undeclared task give the same shared default, recognisable by its
// empty type and command.
const ApplicationRegistry::TaskInfo &ApplicationRegistry::taskInfo(const ApplicationTaskId &taskId) const
{
    const auto *info = d->find(taskId.applicationId());
    if (!info)
        return defaultTaskInfo();
    const auto found = info->tasks.constFind(taskId.taskName().toString());
    return found == info->tasks.constEnd() ? defaultTaskInfo() : found.value();
}

// A valid manifest decides alone: 1 when it keeps media active in the background, 2 when it does
// not. Otherwise the version override counts: "4.1.9" gives 0, "4.3.0" gives 1, and no override
// gives 1.
int ApplicationRegistry::backgroundMediaPolicy(const ApplicationId &applicationId) const
{
    const Manifest &applicationManifest = manifest(applicationId);
    if (applicationManifest.isValid())
        return applicationManifest.keepMediaActiveInBackground() ? 1 : 2;
    const QString version = d->versionOverrides.versionFor(applicationId);
    if (version.isEmpty())
        return 1;
    return QVersionNumber::fromString(version) < QVersionNumber(4, 2, 0) ? 0 : 1;
}

const Manifest &ApplicationRegistry::manifest(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    return info ? info->manifest : emptyManifest();
}

QList<ApplicationRegistry::TaskInfo> ApplicationRegistry::tasksByType(const QString &type) const
{
    QList<TaskInfo> result;
    for (const auto &info : qAsConst(d->applications)) {
        for (const TaskInfo &task : info.tasks) {
            if (task.type == type)
                result.append(task);
        }
    }
    return result;
}

QStringList ApplicationRegistry::handlersForIntent(const QString &intentName) const
{
    QStringList result;
    for (auto it = d->applications.cbegin(); it != d->applications.cend(); ++it) {
        if (it.value().intents.contains(intentName))
            result.append(it.key());
    }
    return result;
}

// Compares the whole path as text with the one the scan stored, so a bare file name or another
// spelling of the same path finds nothing and gives an invalid id.
ApplicationId ApplicationRegistry::applicationIdForDesktopFile(const QString &path) const
{
    for (auto it = d->applications.cbegin(); it != d->applications.cend(); ++it) {
        if (it.value().desktopFile == path)
            return ApplicationId(it.key());
    }
    return {};
}

QStringList ApplicationRegistry::applicationIds() const
{
    return d->applications.keys();
}

QStringList ApplicationRegistry::intents(const ApplicationId &applicationId) const
{
    const auto *info = d->find(applicationId);
    if (!info)
        return {};
    QStringList names(info->intents.cbegin(), info->intents.cend());
    // A QSet has no stable order, so the names are sorted to give the same list each time.
    names.sort();
    return names;
}

// Gathers candidates stage by stage and removes repeats at the end. The filters act on the scheme
// and host stages only, where the word "all" switches off the whole stage; local files skip both
// and are matched by MIME type alone.
QStringList ApplicationRegistry::handlersForUri(const QUrl &url, const HandlerFilters &filters) const
{
    QStringList result;
    const QLatin1String all("all");
    if (!url.isLocalFile()) {
        const QString scheme = url.scheme();
        if (!scheme.isEmpty() && !filters.ignoreSchemes.contains(scheme) && !filters.ignoreSchemes.contains(all))
            d->appendHandlers(schemeHandlerPrefix + scheme, result);

        const QString host = url.host(QUrl::FullyDecoded);
        if (!host.isEmpty() && !filters.ignoreHosts.contains(host) && !filters.ignoreHosts.contains(all)) {
            QString key = urlHandlerPrefix + host;
            // The port is part of the key only when the URL spells one out, so a handler declared
            // without a port is not found for a URL that has one.
            if (url.port() != -1)
                key += QLatin1Char(':') + QString::number(url.port());
            const QString path = url.path(QUrl::FullyDecoded);
            if (path.startsWith(QLatin1Char('/')) && path.size() > 1) {
                const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                for (const QString &segment : segments) {
                    d->appendHandlers(key + QStringLiteral("/*"), result);
                    key += QLatin1Char('/') + segment;
                }
            }
            d->appendHandlers(key, result);
        }
    }

    const QMimeType mimeType = d->mimeDatabase.mimeTypeForUrl(url);
    d->appendHandlers(mimeType.name(), result);

    // Only applications that ask for it are offered for a type's ancestors, so one that handles
    // plain text is not proposed for each format derived from it unless its entry says so.
    QSet<QString> parentHandlers;
    for (auto it = d->applications.cbegin(); it != d->applications.cend(); ++it) {
        if (it.value().supportMimeParents)
            parentHandlers.insert(it.key());
    }
    if (!parentHandlers.isEmpty()) {
        const QStringList ancestors = mimeType.allAncestors();
        for (const QString &ancestor : ancestors) {
            const auto found = d->handlers.constFind(ancestor);
            if (found == d->handlers.constEnd())
                continue;
            for (const QString &id : found.value()) {
                if (parentHandlers.contains(id))
                    result.append(id);
            }
        }
    }
    // The first occurrence is the one kept, so an application found in several stages holds the
    // place of its earliest one.
    result.removeDuplicates();
    return result;
}

// Looks at the MIME type only, not at the scheme or host, and gives an empty text when the type
// has no default.
QString ApplicationRegistry::defaultHandlerForUrl(const QUrl &url) const
{
    return d->defaultHandlers.value(d->mimeTypeName(url));
}

// Unknown applications are refused, since the desktop-file name to be written comes from their
// record. The tables are updated along with the file, so defaultHandlerForUrl() gives the new
// answer at once.
void ApplicationRegistry::setDefaultHandlerForUri(const QUrl &url, const ApplicationId &applicationId)
{
    const auto *info = d->find(applicationId);
    if (!info) {
        Caller::logAboutCaller(
            *QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
            "Failed to set %1 as default handler for %2 uri (application doesn't exists in the application registry)",
            {applicationId.toString(), url.toString()});
        return;
    }
    const QString mimeType = d->mimeTypeName(url);
    // Without a MIME database there is no type to key the default on; an empty key would be a
    // broken line in the user's file.
    if (mimeType.isEmpty()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                               "Failed to set %1 as default handler for %2 uri (no MIME type for it)",
                               {applicationId.toString(), url.toString()});
        return;
    }
    // The directory is cut off because rebuildDefaultHandlers() matches the user's entries by bare
    // file name.
    const QString fileName = QFileInfo(info->desktopFile).fileName();
    d->defaultHandlers.insert(mimeType, applicationId.toString());
    d->defaultHandlerFiles.insert(mimeType, fileName);
    MimeappsList(MimeappsList::userFilePath()).setDefault(mimeType, fileName);
}

// Collects the types to clear per desktop file, from the tables and, for an application no longer
// registered, from the user's file. Grouping them first means one removeDefault() call for each
// file name.
void ApplicationRegistry::removeDefaultHandlers(const ApplicationId &applicationId)
{
    const QString id = applicationId.toString();
    QMap<QString, QStringList> typesByFile;
    for (auto it = d->defaultHandlers.begin(); it != d->defaultHandlers.end();) {
        if (it.value() != id) {
            ++it;
            continue;
        }
        // This has to come before erase(), since the key belongs to the map node being destroyed;
        // erase() then hands back the next position, so the loop does not advance by itself here.
        typesByFile[d->defaultHandlerFiles.take(it.key())].append(it.key());
        it = d->defaultHandlers.erase(it);
    }
    // A package's files go before its removal hook comes, and the reload that noticed it has already
    // dropped the application from the defaults above: the user's file still names it.
    const QString fileName = d->desktopFileNames.value(id);
    if (!fileName.isEmpty() && !d->find(applicationId)) {
        const QMap<QString, QStringList> entries = MimeappsList(MimeappsList::userFilePath()).readEntries();
        QStringList types;
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (entry.value().contains(fileName))
                types.append(entry.key());
        }
        if (!types.isEmpty())
            typesByFile[fileName] += types;
    }
    const MimeappsList file(MimeappsList::userFilePath());
    for (auto it = typesByFile.cbegin(); it != typesByFile.cend(); ++it)
        file.removeDefault(it.value(), it.key());
}

} // namespace Core
