/*
 * Lets system services hold back, stop and await an application by its id. Each slot refuses
 * oversized arguments before logging or using them, then hands the id to the shared
 * RuntimeController. Three slots finish their work before returning, while WaitForNotRunning
 * answers later.
 */
#include "DBus/SystemControl.h"

#include "Core/RuntimeController.h"
#include "DBus/ArgumentSize.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <caller/QtCallerLog.h>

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
    qDebug().noquote() << "PreventLaunch(s)" << traced(appId);
    Core::RuntimeController::instance()->preventLaunch(Core::ApplicationId(appId));
}

void SystemControl::WaitForNotRunning(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    qDebug().noquote() << "WaitForNotRunning(s)" << traced(appId);
    // Without this, QtDBus would answer as soon as the slot returns, and the caller would take the
    // application for stopped. The reply is built now, while the call's message is at hand, and
    // sent when the controller calls back.
    setDelayedReply(true);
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
    qDebug().noquote() << "Terminate(s)" << traced(appId);
    // An error from the controller replaces the normal empty reply; otherwise returning from the
    // slot is the answer.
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
    qDebug().noquote() << "AllowLaunch(s)" << traced(appId);
    Core::RuntimeController::instance()->allowLaunch(Core::ApplicationId(appId));
}

} // namespace DBus
