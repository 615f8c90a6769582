/*
 * Lists, starts and stops background tasks for the calling application and reports their changes
 * to it. GetAll and Start enter the caller's bus name in the client registry under its process id;
 * when the controller later signals a start or an end, the name is looked up by application id and
 * the complete state list is sent to it. States are worked out from the application registry and
 * the controller each time, so nothing here can go stale.
 */
#include "DBus/Tasks.h"

#include "Core/ApplicationRegistry.h"
#include "Core/Error.h"
#include "Core/RuntimeController.h"
#include "Core/TaskManager.h"
#include "DBus/ArgumentSize.h"
#include "DBus/ClientRegistry.h"
#include "DBus/Types.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSet>
#include <caller/QtCallerLog.h>

namespace DBus {
namespace {

// Built once, on first use. Keys are compared exactly, so "autostart" is refused although
// "Autostart" is accepted.
const QSet<QString> &allowedHints()
{
    static const QSet<QString> keys{QStringLiteral("StartDelay"),  QStringLiteral("Interval"),
                                    QStringLiteral("RunningTime"), QStringLiteral("Priority"),
                                    QStringLiteral("StartTime"),   QStringLiteral("Schedule"),
                                    QStringLiteral("Autostart"),   QStringLiteral("CreateIPCSocket")};
    return keys;
}

/// What is wrong with the hints, as the warning that tells it; empty when nothing is.
QString validateHints(const QVariantMap &hints)
{
    // The map is walked in key order and the first problem ends the check: {"Autostart": 1,
    // "Bogus": 2} is reported for Autostart, which is not a boolean, and Bogus is not reached.
    // Apart from Autostart, only the keys are checked and the values go on as they came.
    for (auto hint = hints.cbegin(); hint != hints.cend(); ++hint) {
        if (!allowedHints().contains(hint.key()))
            return QStringLiteral("Client passed invalid key: %1").arg(Caller::shownText(hint.key()));
        if (hint.key() == QLatin1String("Autostart") && hint.value().userType() != QMetaType::Bool)
            return QStringLiteral("Autostart needs to be a boolean");
    }
    return {};
}

/// One entry per declared task; `ended` counts as stopped although the controller still lists it.
QVector<Launchwright::TaskState> taskStates(const Core::ApplicationId &application, const QString &ended = {})
{
    const QVector<Core::TaskRecord> running = Core::RuntimeController::instance()->runningTasks();
    QVector<Launchwright::TaskState> states;
    for (const auto &task : Core::ApplicationRegistry::instance()->tasks(application)) {
        const QString id = task.id.toString();
        // Compared by full task id, while the entry below carries only the task's name. If "sync"
        // has a record in state 1 and "backup" one in state 4, the result is sync 1 and backup 0;
        // with the full id of "sync" as `ended`, both are 0.
        const bool runs = id != ended && std::any_of(running.cbegin(), running.cend(), [&](const Core::TaskRecord &r) {
                              return r.taskId.toString() == id && r.state != 4;
                          });
        states.append({task.id.taskName().toString(), runs ? 1u : 0u, {}});
    }
    return states;
}

/// Only the application's first instance hears of its tasks: its id is the application id.
void sendStateChanged(const QString &fullTaskId, const QString &ended)
{
    const Core::ApplicationTaskId taskId(fullTaskId);
    const QString application = taskId.applicationId().toString();
    // Empty while nothing is registered under the application id, or once that connection has left
    // the bus. The change is then dropped, and a later GetAll still returns the current states.
    const QString name = ClientRegistry::instance()->clientName(application);
    if (name.isEmpty())
        return;
    // A targeted signal goes to this one bus name, so other clients on the bus are not told of the
    // application's tasks.
    QDBusMessage signal = QDBusMessage::createTargetedSignal(name, QStringLiteral("/ru/zyl/Launchwright/Tasks1"),
                                                             QStringLiteral("ru.zyl.Launchwright.Tasks1"),
                                                             QStringLiteral("StateChanged"));
    signal << QVariant::fromValue(taskStates(Core::ApplicationId(application), ended));
    QDBusConnection::sessionBus().send(signal);
}

} // namespace

Tasks::Tasks(QObject *parent)
    : Context(parent)
{
    registerTypes();
    auto *controller = Core::RuntimeController::instance();
    connect(controller, &Core::RuntimeController::taskStarted, this,
            [](const QString &fullTaskId) { sendStateChanged(fullTaskId, {}); });
    // The id is passed twice, once to find the application and once as the ended task; otherwise
    // the list sent would still show it as running.
    connect(controller, &Core::RuntimeController::taskTerminated, this,
            [](const QString &fullTaskId) { sendStateChanged(fullTaskId, fullTaskId); });
    // Comes after the connections, so that a task started from here on is also reported.
    Core::TaskManager::instance()->initialize();
}

QVariantMap Tasks::GetAll()
{
    const Core::ClientInfo client = clientInfo();
    // Registered before the states are read. A caller that registers again under the same process
    // id replaces the earlier name, so a restarted application is reached on its new connection.
    ClientRegistry::instance()->addClient(client.processId, message().service());
    return {{QStringLiteral("State"),
             QVariant::fromValue(taskStates(Core::ApplicationId::fromProcessId(client.processId)))}};
}

void Tasks::Start(const QString &fullTaskId, const QStringList &params, const QJsonObject &hints)
{
    if (const Core::Error refused = checkArgumentSize({fullTaskId, params, hints}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Start(sasa{sv}) \"%1\" from %2", {fullTaskId, callerName(client)});
    // Done before the hints are checked, so a caller whose hints are refused is registered all the
    // same.
    ClientRegistry::instance()->addClient(client.processId, message().service());
    // The conversion keeps JSON types: true becomes a bool and passes the Autostart check, while 1
    // becomes a number and fails it.
    const QVariantMap hintMap = hints.toVariantMap();
    if (const QString problem = validateHints(hintMap); !problem.isEmpty()) {
        // The precise problem goes to the log; the caller gets only the general text.
        warnAboutCaller(problem);
        sendError(Core::Error(Core::Error::InvalidArgs, QStringLiteral("Invalid start hints")));
        return;
    }
    // The third argument, the environment, stays empty: unlike TaskInvokerSession::Start, this
    // call gives its caller no way to set it.
    const Core::Error error =
        Core::TaskManager::instance()->startTask(Core::ApplicationTaskId(fullTaskId), params, {}, hintMap, client);
    if (error.isError())
        sendError(error);
}

void Tasks::Stop(const QString &fullTaskId, bool mustDisable)
{
    if (const Core::Error refused = checkArgumentSize({fullTaskId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Stop(sb) \"%1\" %2 from %3",
                   {fullTaskId, mustDisable ? QStringLiteral("true") : QStringLiteral("false"), callerName(client)});
    // Stopping does not register the caller, unlike GetAll and Start.
    const Core::Error error =
        Core::TaskManager::instance()->stopTask(Core::ApplicationTaskId(fullTaskId), mustDisable, client);
    if (error.isError())
        sendError(error);
}

} // namespace DBus
