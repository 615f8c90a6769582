/*
 * Sorts processes into cgroup version 1 directories below a per-user path and writes setting files
 * there. Construction reads the controller names of the own process, then queues a request to the
 * helper. The helper's answer sets userPath, narrows the controllers to those with a user
 * directory and leads to initializationDone; a failure on this way ends the process. Applications
 * and tasks go through the same private functions and differ only in the relative directory
 * derived from their id.
 */
#include "Core/CGroupController.h"

#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"
#include "Core/CGroupHelper.h"
#include "Core/RootFs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <caller/QtCallerLog.h>
#include <cstdlib>
#include <unistd.h>

namespace Core {
namespace {

// checkDelegatedCGroups reports failure if one of these is absent, and onUserHierarchies then ends
// the process.
const QStringList RequiredControllers{QStringLiteral("cpu"), QStringLiteral("freezer"), QStringLiteral("memory")};

[[noreturn]] void giveUp(const char *message)
{
    qCritical() << message;
    std::exit(1);
}

// Gives "application/suffix", with "app" as the suffix when the id has none. The application must
// stay the part before the first slash, because remove cuts it out there to clear the parent
// directory.
QString instanceDirectory(const ApplicationInstanceId &instanceId)
{
    const QString suffix =
        instanceId.hasInstanceSuffix() ? instanceId.instanceSuffix().toString() : QStringLiteral("app");
    return instanceId.applicationId().toString() + QLatin1Char('/') + suffix;
}

// Tasks share the application's directory with its instances; the "task_" prefix marks them, as in
// "mail/task_sync" for task "sync" of application "mail".
QString taskDirectory(const ApplicationTaskId &taskId)
{
    return taskId.applicationId().toString() + QStringLiteral("/task_") + taskId.taskName().toString();
}

// A setting names one file of the cgroup directory; it may not reach outside it.
bool isFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

class CGroupControllerPrivate {
public:
    explicit CGroupControllerPrivate(CGroupController *q);

    bool parseCGroups();
    bool checkDelegatedCGroups();
    void onUserHierarchies(const QString &path, const Error &error);
    // The path is joined without a separator because userPath brings its own leading slash: with
    // "/users/1000" and no root prefix, "cpu" gives "/sys/fs/cgroup/cpu/users/1000".
    QString userDirectory(const QString &controller) const
    {
        return root.path() + QLatin1Char('/') + controller + userPath;
    }
    bool setup(const QString &relative, pid_t pid);
    bool writeSettings(const QString &relative, const CGroupController::Settings &settings);
    bool applyNamedSettings(const QString &relative, const QString &name);
    void remove(const QString &relative, const QString &name);
    static bool writeSetting(const QString &path, const QByteArray &bytes);

    CGroupHelper helper;
    QDir root{rootFsPrefix() + QStringLiteral("/sys/fs/cgroup")};
    // Empty until the helper has answered, which setup takes as the sign that it is too early.
    QString userPath;
    // Holds single controller names after parseCGroups. checkDelegatedCGroups replaces them with
    // directory names, which may join several controllers, such as "cpu,cpuacct".
    QStringList controllers;
    QMap<QString, CGroupController::Settings> namedSettings;
    CGroupController *q;
};

CGroupControllerPrivate::CGroupControllerPrivate(CGroupController *q)
    : q(q)
{
}

bool CGroupControllerPrivate::parseCGroups()
{
    QFile file(rootFsPrefix() + QStringLiteral("/proc/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open cgroup file" << file.fileName();
        return false;
    }
    // Files under /proc report no useful size, so the loop runs until readLine returns nothing. A
    // blank line would still carry its newline and so not end the loop early.
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.size() != 3) {
            qWarning() << "Invalid cgroup line" << line;
            return false;
        }
        const QByteArray &names = fields.at(1);
        // An empty field marks the version 2 hierarchy and "name=" a hierarchy without a
        // controller, so neither leads to a controller directory. From a line such as
        // "4:cpu,cpuacct:/" both names are taken.
        if (names.isEmpty() || names.startsWith("name=") || names == "schedtune")
            continue;
        for (const QByteArray &name : names.split(',')) {
            if (!name.isEmpty())
                controllers << QString::fromUtf8(name);
        }
    }
    return true;
}

bool CGroupControllerPrivate::checkDelegatedCGroups()
{
    QStringList delegated;
    for (const QString &controller : qAsConst(controllers)) {
        if (!QFileInfo::exists(userDirectory(controller)))
            continue;
        const QFileInfo directory(root.filePath(controller));
        // Controllers mounted together are commonly reached through links, "cpu" and "cpuacct"
        // both leading to "cpu,cpuacct". Taking the link's target turns them into the same name,
        // and removing duplicates then leaves one entry, so later steps visit each such hierarchy
        // once.
        delegated << (directory.isSymLink() ? QFileInfo(directory.symLinkTarget()).fileName() : controller);
    }
    delegated.removeDuplicates();
    controllers = delegated;

    QSet<QString> available;
    for (const QString &name : qAsConst(controllers)) {
        // A joined directory counts for each of its parts; "cpu,cpuacct" thus meets the
        // requirement for "cpu".
        for (const QString &part : name.split(QLatin1Char(','), Qt::SkipEmptyParts))
            available.insert(part);
    }
    bool complete = true;
    for (const QString &required : RequiredControllers) {
        // The loop goes on after a miss, so the log names each absent controller before the
        // process ends.
        if (!available.contains(required)) {
            qWarning() << "CGroup controller not delegated:" << required;
            complete = false;
        }
    }
    return complete;
}

void CGroupControllerPrivate::onUserHierarchies(const QString &path, const Error &error)
{
    if (error.isError()) {
        qWarning() << "CGroup setup failed:" << error.message();
        giveUp("CGgroup delegation to user failed");
    }
    // Must be set before the check below, which builds the directories it looks for from this
    // path.
    userPath = path;
    if (!checkDelegatedCGroups())
        giveUp("A required cgroup is not available");
    emit q->initializationDone();
}

// Creates the directory under each delegated controller and writes the pid into its cgroup.procs,
// which is how a process is moved into a cgroup. The first failure returns at once, and what was
// done for earlier controllers stays in place.
bool CGroupControllerPrivate::setup(const QString &relative, pid_t pid)
{
    // Until the helper has named the user's subtree, paths would land in the hierarchy's root.
    if (userPath.isEmpty()) {
        qWarning() << "CGroup hierarchy not ready, cannot set up" << relative;
        return false;
    }
    for (const QString &controller : qAsConst(controllers)) {
        QDir directory(userDirectory(controller));
        // mkpath also succeeds when the directory exists, so a second call for the same id adds
        // another process to the group.
        if (!directory.mkpath(relative)) {
            qWarning() << "Failed to created cgroup dir in" << controller;
            return false;
        }
        const QString procs = directory.filePath(relative + QStringLiteral("/cgroup.procs"));
        if (!writeSetting(procs, QByteArray::number(pid))) {
            qWarning() << "Failed to add PID to cgroup" << procs;
            return false;
        }
    }
    return true;
}

bool CGroupControllerPrivate::writeSettings(const QString &relative, const CGroupController::Settings &settings)
{
    bool written = true;
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting) {
        const QString &name = setting.key();
        if (!isFileName(name)) {
            Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                                   "Invalid cgroup setting \"%1\"", {name});
            written = false;
            continue;
        }
        // The part before the first dot names the controller: "memory.limit_in_bytes" goes to the
        // "memory" directory. For a joined mount this relies on the link that carries the single
        // name.
        const QString controller = name.section(QLatin1Char('.'), 0, 0);
        const QString path = userDirectory(controller) + QLatin1Char('/') + relative + QLatin1Char('/') + name;
        // The write stands before the &&, so an earlier failure does not keep the remaining
        // settings from being tried.
        written = writeSetting(path, setting.value()) && written;
    }
    return written;
}

bool CGroupControllerPrivate::writeSetting(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot open file" << path << file.error();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        qWarning() << "Failed to write to" << path << file.error();
        return false;
    }
    return true;
}

bool CGroupControllerPrivate::applyNamedSettings(const QString &relative, const QString &name)
{
    const auto found = namedSettings.constFind(name);
    if (found == namedSettings.constEnd())
        return false;
    return writeSettings(relative, found.value());
}

void CGroupControllerPrivate::remove(const QString &relative, const QString &name)
{
    const QString application = relative.section(QLatin1Char('/'), 0, 0);
    for (const QString &controller : qAsConst(controllers)) {
        QDir directory(userDirectory(controller));
        // A directory that is already gone is passed over quietly; only a failed removal is
        // logged.
        if (directory.exists(relative) && !directory.rmdir(relative))
            qWarning() << "Cannot remove cgroup for" << name;
        // rmdir takes only an empty directory, so this fails while another instance or task of the
        // application is left, and the parent goes with the last of them. The result is ignored
        // for that reason.
        directory.rmdir(application);
    }
}

CGroupController::CGroupController(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<CGroupControllerPrivate>(this))
{
    if (!d->parseCGroups())
        giveUp("Cannot continue without cgroup feature");
    // Holding this is possible because the helper belongs to d: when the controller goes, the
    // helper and its pending watchers go too, and the callback no longer runs.
    const CGroupHelper::CreateUserHierarchiesCb callback = [this](const QString &path, const Error &error) {
        d->onUserHierarchies(path, error);
    };
    // The queued call gives the creator time to connect to initializationDone before the request
    // is sent. Queued arguments are copied by meta type, so the type name here has to match one
    // registered by the CGroupHelper constructor, which has already run as part of creating d.
    QMetaObject::invokeMethod(&d->helper, "createUserHierarchies", Qt::QueuedConnection, Q_ARG(uint, ::getuid()),
                              Q_ARG(Core::CGroupHelper::CreateUserHierarchiesCb, callback));
}

CGroupController::~CGroupController() = default;

bool CGroupController::setupApplication(const ApplicationInstanceId &instanceId, pid_t pid)
{
    return d->setup(instanceDirectory(instanceId), pid);
}

bool CGroupController::setupTask(const ApplicationTaskId &taskId, pid_t pid, const Settings &settings)
{
    const QString relative = taskDirectory(taskId);
    // The settings are files inside the task's directory, so they are written only once setup has
    // created it.
    return d->setup(relative, pid) && d->writeSettings(relative, settings);
}

void CGroupController::removeApplication(const ApplicationInstanceId &instanceId)
{
    d->remove(instanceDirectory(instanceId), instanceId.toString());
}

void CGroupController::removeTask(const ApplicationTaskId &taskId)
{
    d->remove(taskDirectory(taskId), taskId.toString());
}

// Replaces the whole set stored under the name. Groups that received the earlier values keep them
// until the set is applied again.
void CGroupController::setSettings(const QString &name, const Settings &settings)
{
    d->namedSettings.insert(name, settings);
}

bool CGroupController::applySettings(const ApplicationInstanceId &instanceId, const QString &name)
{
    return d->applyNamedSettings(instanceDirectory(instanceId), name);
}

bool CGroupController::applyTaskSettings(const ApplicationTaskId &taskId, const QString &name)
{
    return d->applyNamedSettings(taskDirectory(taskId), name);
}

// Looks up the memory line in the process's cgroup file and reads the member list of that
// directory, so the result normally includes pid itself. It is empty when the process is gone, has
// no memory line, or its group cannot be read. The kernel's path already starts at the hierarchy's
// root, so userPath is not needed and the function can be static.
QSet<pid_t> CGroupController::processesInSameGroup(pid_t pid)
{
    const QString prefix = rootFsPrefix();
    QFile file(prefix + QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Missing cgroup file for pid" << pid;
        return {};
    }
    QByteArray memoryPath;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.size() > 2 && fields.at(1) == "memory") {
            memoryPath = fields.at(2);
            break;
        }
    }
    if (memoryPath.isEmpty())
        return {};
    QFile procs(prefix + QStringLiteral("/sys/fs/cgroup/memory") + QString::fromUtf8(memoryPath) +
                QStringLiteral("/cgroup.procs"));
    if (!procs.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open file:" << procs.fileName();
        return {};
    }
    QSet<pid_t> pids;
    for (QByteArray line = procs.readLine(); !line.isEmpty(); line = procs.readLine()) {
        bool ok = false;
        const pid_t member = line.trimmed().toInt(&ok, 10);
        if (ok)
            pids.insert(member);
        else
            qDebug() << "Could not parse line:" << line;
    }
    return pids;
}

} // namespace Core
