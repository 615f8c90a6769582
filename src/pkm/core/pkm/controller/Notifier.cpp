/*
 * Reports the outcome of installs, upgrades and upgrade preparations to a notifier on the session
 * bus. Each public method wraps one call of the generated client in a lambda and passes it to
 * notify, which borrows a connection, builds the client on it and runs the lambda. No client is
 * kept between notifications, so the connector is asked anew each time.
 */
#include "controller/Notifier.h"

#include "common/DisplayText.h"
#include "foundation/ErrorCodeHelper.h"
#include "common/Log.h"

#include <ru.zyl.PKM.Notifier_proxy.h>

namespace Core::PKM {
namespace {

using NotifierClient = LentBusClient<ru::zyl::PKM::Notifier_proxy>;

} // namespace

Notifier::Notifier(BusConnector sessionBus)
    : m_sessionBus(std::move(sessionBus))
{
}

// The type is used only in the log line. Since the method is noexcept, send runs inside the try
// block, and so does the text conversion in each lambda: an exception from either is logged
// instead of ending the process.
template <typename Send>
void Notifier::notify(const char *type, const Send &send) const noexcept
{
    // The id may be a path or name of a caller's choosing; it is shown the way logs show it.
    try {
        m_sessionBus([&](sdbus::IConnection &connection) {
            NotifierClient client(connection, "ru.zyl.PKM.Notifier", "/ru/zyl/PKM/Notifier");
            send(client);
        });
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        Common::Log(Common::LogLevel::Error) << "Couldn't show a notification with type '" << type << "'";
    }
}

void Notifier::notifyInstallSuccess(const std::string &id) const noexcept
{
    notify("InstallSuccess", [&](NotifierClient &client) { client.NotifyInstallSuccess(Common::displayText(id)); });
}

void Notifier::notifyUpgradeSuccess(const std::string &id) const noexcept
{
    notify("UpgradeSuccess", [&](NotifierClient &client) { client.NotifyUpgradeSuccess(Common::displayText(id)); });
}

void Notifier::notifyPrepareUpgradeSuccess(const std::string &id) const noexcept
{
    notify("PrepareUpgradeSuccess",
           [&](NotifierClient &client) { client.NotifyPrepareUpgradeSuccess(Common::displayText(id)); });
}

void Notifier::notifyInstallFailure(const std::string &id, const Common::Error &error) const noexcept
{
    // The error is reduced by errorReasonOf inside the lambda, so its message does not reach the
    // session bus.
    notify("InstallFailure",
           [&](NotifierClient &client) { client.NotifyInstallFailure(Common::displayText(id), errorReasonOf(error)); });
}

void Notifier::notifyUpgradeFailure(const std::string &id, const Common::Error &error) const noexcept
{
    notify("UpgradeFailure",
           [&](NotifierClient &client) { client.NotifyUpgradeFailure(Common::displayText(id), errorReasonOf(error)); });
}

void Notifier::notifyPrepareUpgradeFailure(const std::string &id, const Common::Error &error) const noexcept
{
    notify("PrepareUpgradeFailure", [&](NotifierClient &client) {
        client.NotifyPrepareUpgradeFailure(Common::displayText(id), errorReasonOf(error));
    });
}

} // namespace Core::PKM
