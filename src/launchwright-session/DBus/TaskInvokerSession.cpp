/*
 * Presents the tasks of one type by filtering what the application registry declares and what the
 * runtime controller runs, and passes starts and stops to the task manager. The change signals
 * carry no data: they follow signals of the controller and the registry, and a listener gets the
 * new lists by reading the properties, which are built on each read. The only state of a session
 * is its task type, fixed at construction.
 */
#include "DBus/TaskInvokerSession.h"

#include "Core/ApplicationRegistry.h"
#include "Core/RuntimeController.h"
#include "Core/TaskManager.h"
#include "DBus/ArgumentSize.h"

#include <QDBusArgument>
#include <QHash>
#include <caller/QtCallerLog.h>

namespace DBus {

class TaskInvokerSessionPrivate {
public:
    /// Plain values as they came; structured ones only for "CGroups", which the task manager reads as a
    /// hash of file name to bytes.
    /// The hints the task manager takes; a structured one it does not is dropped with a warning.
    QVariantMap cleanHints(const QVariantMap &hints) const;

    // The session's constructor fills this class by aggregate initialisation, so the order of
    // these two fields has to match the braces there.
    QString taskType;
    TaskInvokerSession *q;
};

QVariantMap TaskInvokerSessionPrivate::cleanHints(const QVariantMap &hints) const
{
    QVariantMap cleaned;
    for (auto hint = hints.cbegin(); hint != hints.cend(); ++hint) {
        // Qt delivers basic values, strings, string lists and byte arrays ready to use, but leaves
        // maps and structures inside a variant as an undecoded QDBusArgument. So a plain
        // "Priority" passes unchanged, "CGroups" of the right shape is decoded, and a map under
        // another key is left out while the remaining hints still go through.
        if (hint.value().userType() != qMetaTypeId<QDBusArgument>()) {
            cleaned.insert(hint.key(), hint.value());
            continue;
        }
        const auto argument = hint.value().value<QDBusArgument>();
        // Reading another shape as a{say} would yield garbage, so such a hint goes the way of any
        // other structured one.
        if (hint.key() != QLatin1String("CGroups") || argument.currentSignature() != QLatin1String("a{say}")) {
            q->warnAboutCaller(
                QStringLiteral("Unexpected complex D-Bus type for hint %1").arg(Caller::shownText(hint.key())));
            continue;
        }
        QHash<QString, QByteArray> cgroups;
        argument >> cgroups;
        cleaned.insert(hint.key(), QVariant::fromValue(cgroups));
    }
    return cleaned;
}

TaskInvokerSession::TaskInvokerSession(const QString &taskType, QObject *parent)
    : Context(parent)
    , d(std::make_unique<TaskInvokerSessionPrivate>(TaskInvokerSessionPrivate{taskType, this}))
{
    registerTypes();
    // The controller's signals carry only an id, so the type is looked up in the registry. A task
    // without a type is passed over, and one of another type makes no signal here.
    const auto onTask = [this](const QString &fullTaskId) {
        const auto &task = Core::ApplicationRegistry::instance()->taskInfo(Core::ApplicationTaskId(fullTaskId));
        if (!task.type.isEmpty() && task.type == d->taskType)
            emit activeTasksChanged();
    };
    auto *controller = Core::RuntimeController::instance();
    // With the session as context object, Qt drops these connections when it is destroyed, so the
    // captured pointer is not used after that.
    connect(controller, &Core::RuntimeController::taskStarted, this,
            [onTask](const QString &fullTaskId) { onTask(fullTaskId); });
    connect(controller, &Core::RuntimeController::taskTerminated, this,
            [onTask](const QString &fullTaskId) { onTask(fullTaskId); });
    // Passed on for every manifest change, whether or not it touches this type, so a listener may
    // read the same list as before.
    connect(Core::ApplicationRegistry::instance(), &Core::ApplicationRegistry::manifestsChanged, this,
            &TaskInvokerSession::availableTasksChanged);
}

TaskInvokerSession::~TaskInvokerSession() = default;

QVector<Launchwright::AvailableTask> TaskInvokerSession::availableTasks() const
{
    QVector<Launchwright::AvailableTask> tasks;
    for (const auto &task : Core::ApplicationRegistry::instance()->tasksByType(d->taskType))
        tasks.append(
            {task.id.toString(),
             {{QStringLiteral("Permissions"), task.permissions}, {QStringLiteral("Conditions"), task.conditions}}});
    return tasks;
}

QVector<Launchwright::ActiveTask> TaskInvokerSession::activeTasks() const
{
    QVector<Launchwright::ActiveTask> tasks;
    const auto *registry = Core::ApplicationRegistry::instance();
    // Running records are matched through the registry's type: with tasks of types A, B and A
    // running, a session for A returns two entries.
    for (const Core::TaskRecord &record : Core::RuntimeController::instance()->runningTasks()) {
        const auto &task = registry->taskInfo(record.taskId);
        if (!task.type.isEmpty() && task.type == d->taskType)
            tasks.append({record.taskId.toString(), qint32(record.pid), {}});
    }
    return tasks;
}

qint32 TaskInvokerSession::Start(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints)
{
    if (const Core::Error refused = checkArgumentSize({fullTaskId, startupInfo, hints}); refused.isError()) {
        sendError(refused);
        return 0;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Start(sa{sv}a{sv}) \"%1\" from %2", {fullTaskId, callerName(client)});
    const Core::ApplicationTaskId taskId(fullTaskId);
    // Both startup keys are optional: a missing one gives an invalid QVariant, which
    // toStringList() turns into an empty list. The hints go through cleanHints first, so no
    // undecoded argument reaches the task manager.
    const Core::Error error = Core::TaskManager::instance()->startTask(
        taskId, startupInfo.value(QStringLiteral("Params")).toStringList(),
        startupInfo.value(QStringLiteral("Environment")).toStringList(), d->cleanHints(hints), client);
    // The 0 returned here does not reach a D-Bus caller as a pid, since the error already sent is
    // the reply.
    if (error.isError()) {
        sendError(error);
        return 0;
    }
    // startTask returns only an error, so the pid is read back from the controller's record of the
    // task.
    return qint32(Core::RuntimeController::instance()->taskRecord(taskId).pid);
}

void TaskInvokerSession::Stop(const QString &fullTaskId)
{
    if (const Core::Error refused = checkArgumentSize({fullTaskId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Stop(s) \"%1\" from %2", {fullTaskId, callerName(client)});
    // The fixed true is the choice that Tasks::Stop leaves to its caller as mustDisable.
    const Core::Error error =
        Core::TaskManager::instance()->stopTask(Core::ApplicationTaskId(fullTaskId), true, client);
    if (error.isError())
        sendError(error);
}

} // namespace DBus
