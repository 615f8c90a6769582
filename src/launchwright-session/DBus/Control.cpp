/*
 * Serves the D-Bus calls that start, end and list applications, and passes the runtime
 * controller's events on as signals. Calls that carry arguments go through the same steps: size
 * check, caller lookup, log line, permission check, and only then the controller. Starts are
 * answered later: ControlPrivate::start keeps the connection and message until the controller's
 * callback runs. Start reasons go through wireStartReason before they reach clients, in replies,
 * listings and signals alike.
 */
#include "DBus/Control.h"

#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationRegistry.h"
#include "Core/DebugParams.h"
#include "Core/IntentUtils.h"
#include "Core/RuntimeController.h"
#include "DBus/ArgumentSize.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

namespace DBus {
namespace {

const QString PidKey = QStringLiteral("Pid");
const QString StartReasonKey = QStringLiteral("StartReason");
const QString StopReasonKey = QStringLiteral("StopReason");
const QString RequestorIdKey = QStringLiteral("RequestorId");
const QString ExitStatusKey = QStringLiteral("ExitStatus");
const QString UrisKey = QStringLiteral("Uris");
const QString StateKey = QStringLiteral("State");

// Clients know the reasons by these numbers; 5 is internal and never sent.
uint wireStartReason(int reason)
{
    // So 4 stays 4, 5 becomes 6, and a number outside 1 to 5 becomes 0.
    switch (reason) {
    case 1:
    case 2:
    case 3:
    case 4:
        return uint(reason);
    case 5:
        return 6;
    default:
        return 0;
    }
}

QStringList uriTexts(const QList<QUrl> &uris)
{
    QStringList texts;
    for (const QUrl &uri : uris)
        texts.append(uri.toString());
    return texts;
}

} // namespace

// Holds the start sequence that Start and StartDebug share. It does no checks of its own, so
// callers must have refused oversized or forbidden calls before.
class ControlPrivate {
public:
    explicit ControlPrivate(Control *q)
        : q(q)
    {
    }

    /// Replies to the current message once the controller has started the application or failed.
    void start(const Core::ClientInfo &client, const QString &appId, const QVariantMap &debugParams, int reason)
    {
        // Set before the controller is asked, so that QtDBus sends no empty reply when the method
        // returns, even if the callback runs at once. From here on the callback owes the caller
        // its one answer.
        q->setDelayedReply(true);
        // Copies, because the connection and message of the QDBusContext are valid only while the
        // call is being served, and the callback may run after that.
        const QDBusConnection connection = q->connection();
        const QDBusMessage message = q->message();
        Core::InvocationContext context;
        context.startReason = reason;
        // The requestor is derived from the caller's process id, not from anything the caller
        // passed in the arguments.
        context.requestorId = Core::ApplicationId::fromProcessId(client.processId);
        context.user = client.user;
        Core::RuntimeController::instance()->startApplication(
            Core::ApplicationId(appId), Core::DebugParams::fromVariantMap(debugParams), {}, {}, context,
            [connection, message, context](const Core::ApplicationInstanceId &instance, const Core::Error &error) {
                if (error.isError()) {
                    Context::sendDelayedError(connection, message, error);
                    return;
                }
                // The record is looked up only now, after the start succeeded, to get the pid for
                // the reply.
                const Core::ApplicationRecord record = Core::RuntimeController::instance()->applicationRecord(instance);
                const QVariantMap details{{PidKey, qint32(record.pid)},
                                          {StartReasonKey, wireStartReason(context.startReason)},
                                          {RequestorIdKey, context.requestorId.toString()}};
                // The reply is built by hand because the exported methods return void: first the
                // instance id, then the map of details.
                connection.send(message.createReply({instance.toString(), details}));
            });
    }

    // Not owned: the Control owns this object, so the pointer is valid for as long as this object
    // lives.
    Control *q;
};

Control::Control(QObject *parent)
    : Context(parent)
    , d(std::make_unique<ControlPrivate>(this))
{
    registerTypes();
    Core::RuntimeController *controller = Core::RuntimeController::instance();
    connect(controller, &Core::RuntimeController::applicationStarted, this, &Control::onApplicationStarted);
    connect(controller, &Core::RuntimeController::applicationTerminated, this, &Control::onApplicationTerminated);
    connect(controller, &Core::RuntimeController::applicationStateChanged, this, &Control::onApplicationStateChanged);
    // Connected signal to signal, since this event needs no conversion; the other three go through
    // slots that build the detail maps.
    connect(controller, &Core::RuntimeController::processSelectedByOom, this, &Control::SelectedByOom);
}

// Defined here, where ControlPrivate is complete, because destroying the unique_ptr needs the full
// type.
Control::~Control() = default;

void Control::Reload()
{
    Core::ApplicationRegistry::instance()->reload();
}

void Control::Start(const QString &appId)
{
    // The size comes first, so that an oversized id is neither logged nor parsed. sendError only
    // sends the reply, so each refusal must also return.
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Start(s) \"%1\" from %2", {appId, callerName(client)});
    // The permission depends on the pair of target application and caller, unlike StartDebug,
    // which asks for privilege alone.
    if (const Core::Error refused = Core::IntentUtils::checkCaller(Core::ApplicationId(appId), client);
        refused.isError()) {
        sendError(refused);
        return;
    }
    // No debug parameters, and start reason 1, which clients see unchanged.
    d->start(client, appId, {}, 1);
}

void Control::StartDebug(const QString &appId, const QVariantMap &debugParams)
{
    // The id and the parameters count together against one limit, so neither can use it up in full
    // beside the other.
    if (const Core::Error refused = checkArgumentSize({appId, debugParams}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "StartDebug(sa{sv}) \"%1\" from %2", {appId, callerName(client)});
    // An unprivileged caller is refused whatever the application, even its own, before the debug
    // parameters are parsed.
    if (!client.privileged) {
        sendError(Core::Error(Core::Error::AccessDenied, QStringLiteral("Client not allowed to start ") + appId));
        return;
    }
    d->start(client, appId, debugParams, 4);
}

void Control::Terminate(const QString &appInstanceId)
{
    if (const Core::Error refused = checkArgumentSize({appInstanceId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Terminate(s) \"%1\" from %2", {appInstanceId, callerName(client)});
    // The check is made on the application id taken from the instance id, so a caller allowed for
    // an application is allowed for each of its instances.
    const Core::ApplicationInstanceId instance(appInstanceId);
    // Ending other applications is for privileged callers; an application may end its own instances.
    if (Core::IntentUtils::checkCaller(instance.applicationId(), client).isError()) {
        sendError(
            Core::Error(Core::Error::AccessDenied, QStringLiteral("Client not allowed to terminate ") + appInstanceId));
        return;
    }
    // The 5 is a stop reason, a separate numbering from the start reasons. Without an error the
    // method just returns, and QtDBus sends the empty reply.
    if (const Core::Error error = Core::RuntimeController::instance()->terminateApplication(instance, 5);
        error.isError())
        sendError(error);
}

// QtDBus sends the return value as the first output and the reference parameter as the second, so
// one call answers with both applications and services.
QVector<Launchwright::RunningApplication>
Control::GetRunningApplications(QVector<Launchwright::RunningService> &services)
{
    Core::RuntimeController *controller = Core::RuntimeController::instance();
    QVector<Launchwright::RunningApplication> apps;
    for (const Core::ApplicationRecord &record : controller->runningApplications())
        apps.append({record.id,
                     qint32(record.pid),
                     wireStartReason(record.startReason),
                     uint(record.state),
                     {{UrisKey, uriTexts(record.uris)}}});
    // The list belongs to the caller and may hold entries already; clearing it leaves just the
    // current tasks.
    services.clear();
    for (const Core::TaskRecord &task : controller->runningTasks())
        services.append({task.taskId.applicationId().toString(),
                         task.taskId.taskName().toString(),
                         qint32(task.pid),
                         wireStartReason(task.startReason),
                         {}});
    return apps;
}

void Control::onApplicationStarted(const Core::ApplicationRecord &record)
{
    // Carries the same three keys as the reply to a start, and the URIs besides.
    emit Started(record.id, {{PidKey, qint32(record.pid)},
                             {StartReasonKey, wireStartReason(record.startReason)},
                             {RequestorIdKey, record.requestorId.toString()},
                             {UrisKey, uriTexts(record.uris)}});
}

void Control::onApplicationTerminated(const QString &id, pid_t pid, int exitStatus, int stopReason)
{
    // The stop reason is sent as the controller gives it, without a mapping like that of start
    // reasons.
    emit Terminated(id, {{PidKey, qint32(pid)}, {ExitStatusKey, exitStatus}, {StopReasonKey, uint(stopReason)}});
}

void Control::onApplicationStateChanged(const QString &id, int state)
{
    emit StateChanged(id, {{StateKey, uint(state)}});
}

} // namespace DBus
