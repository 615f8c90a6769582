/*
 * Lets a privileged caller have the default-handler entries of a removed application dropped from
 * the application registry.
 */
#include "DBus/PkmHooks.h"

#include "Core/ApplicationRegistry.h"
#include "Core/Error.h"
#include "DBus/ArgumentSize.h"

namespace DBus {

PkmHooks::PkmHooks(QObject *parent)
    : Context(parent)
{
}

void PkmHooks::OnRemove(const QString &appId)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return;
    }
    const Core::ClientInfo client = clientInfo();
    // Logged before the privilege check, so refused calls show up too, but after the size check,
    // so an oversized id is never formatted here.
    logAboutCaller(client, QtDebugMsg, "OnRemove(s) \"%1\" from %2", {appId, callerName(client)});
    // Any application could otherwise wipe the user's default handlers for another one.
    if (!client.privileged) {
        sendError(Core::Error(Core::Error::AccessDenied, QStringLiteral("Client not allowed to call OnRemove")));
        return;
    }
    Core::ApplicationRegistry::instance()->removeDefaultHandlers(Core::ApplicationId(appId));
}

} // namespace DBus
