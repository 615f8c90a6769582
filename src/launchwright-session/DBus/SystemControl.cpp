/*
 * Passes four D-Bus calls on to the runtime controller in the same order of steps: the argument
 * size is checked before the caller is looked up or logged, then the text becomes an application
 * id and the controller does the work. No state is kept here, so whatever a call holds back or
 * releases lives in the controller. Three of the methods are answered when they return, while the
 * wait is answered later from a callback.
 */
#include "DBus/SystemControl.h"

#include "Core/RuntimeController.h"
#include "DBus/ArgumentSize.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DBus {

SystemControl::SystemControl(QObject *parent)
    : Context(parent)
{
}

void SystemControl::PreventLaunch(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "PreventLaunch(s) \"%1\" from %2", {appId, callerName(client)});
    Core::RuntimeController::instance()->preventLaunch(Core::ApplicationId(appId));
}

void SystemControl::WaitForNotRunning(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "WaitForNotRunning(s) \"%1\" from %2", {appId, callerName(client)});
    // Without this Qt would send an empty reply as soon as the slot returns, and the caller would
    // take the application for stopped while it still runs.
    setDelayedReply(true);
    // The callback can run after this call is over, when connection() and message() no longer
    // describe this caller, so both are taken now and captured by value.
    const QDBusConnection connection = this->connection();
    const QDBusMessage reply = message().createReply();
    Core::RuntimeController::instance()->waitForNotRunning(Core::ApplicationId(appId),
                                                           [connection, reply] { connection.send(reply); });
}

void SystemControl::Terminate(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "Terminate(s) \"%1\" from %2", {appId, callerName(client)});
    // Only a failure is sent by hand; on success Qt sends the empty reply when the slot returns.
    if (const Core::Error error =
            Core::RuntimeController::instance()->terminateAllInstances(Core::ApplicationId(appId), 5);
        error.isError())
        sendError(error);
}

void SystemControl::AllowLaunch(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(client, QtDebugMsg, "AllowLaunch(s) \"%1\" from %2", {appId, callerName(client)});
    Core::RuntimeController::instance()->allowLaunch(Core::ApplicationId(appId));
}

} // namespace DBus
