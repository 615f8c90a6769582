/*
 * Takes window counts from a privileged caller, hands them to the runtime controller and answers
 * with the state the application's record then holds. The size and privilege checks come first, so
 * a refused call changes nothing.
 */
#include "DBus/WindowManagement.h"

#include "Core/Error.h"
#include "Core/RuntimeController.h"
#include "DBus/ArgumentSize.h"

namespace DBus {

namespace {

// States 0 to 4 go out as the same number, so 3 is answered as 3. Another value, say 7, is logged
// and becomes 255, which lies outside that range.
uint applicationStateToDBus(Core::ApplicationState state, const Core::ClientInfo &client)
{
    if (state >= 0 && state <= 4)
        return uint(state);
    Context::logAboutCaller(client, QtWarningMsg, "Unknown application state %1", {QString::number(state)});
    return 255;
}

} // namespace

WindowManagement::WindowManagement(QObject *parent)
    : Context(parent)
{
}

uint WindowManagement::UpdateWindowStatus(const QString &appId, int activeWindowCount, int inactiveWindowCount,
                                          int hiddenWindowCount)
{
    if (const Core::Error refused = checkArgumentSize({appId}); refused.isError()) {
        sendError(refused);
        return 255;
    }
    // Window counts freeze, hide and end applications: an application must not report them for itself
    // or for another one.
    const Core::ClientInfo client = clientInfo();
    if (!client.privileged) {
        sendError(Core::Error(Core::Error::AccessDenied, QStringLiteral("Client not allowed to update window status")));
        return 255;
    }
    Core::RuntimeController *controller = Core::RuntimeController::instance();
    if (const Core::Error error = controller->updateWindowStatus(Core::ApplicationInstanceId(appId), activeWindowCount,
                                                                 inactiveWindowCount, hiddenWindowCount);
        error.isError()) {
        sendError(error);
        return 255;
    }
    // Read only after the update has succeeded, because the answer is the state that results from
    // this report.
    return applicationStateToDBus(controller->applicationRecord(Core::ApplicationId(appId)).state, client);
}

} // namespace DBus
