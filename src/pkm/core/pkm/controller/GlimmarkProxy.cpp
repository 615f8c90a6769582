/*
 * Tells the launcher model on the session bus when a package's upgrade starts and ends. Both
 * methods hand callLauncherModel a lambda with the actual call and a text for the log.
 */
#include "controller/GlimmarkProxy.h"

#include "common/Log.h"

#include <org.tuvomobile.glimmark.LauncherModel_proxy.h>

namespace Core::PKM {
namespace {

constexpr const char *DefaultStoreIcon = "image://theme/icon-store-app-default";

using LauncherModelClient = LentBusClient<org::tuvomobile::glimmark::LauncherModel_proxy>;

} // namespace

GlimmarkProxy::GlimmarkProxy(BusConnector sessionBus)
    : m_sessionBus(std::move(sessionBus))
{
}

// The client type is local to this source file, so the header can only name the callable as a
// template parameter; both uses are below.
template <typename Call>
void GlimmarkProxy::callLauncherModel(const Call &call, const std::string &failure) const noexcept
{
    try {
        m_sessionBus([&](sdbus::IConnection &connection) {
            // Built inside the lent call because a connector such as KeptBusConnections may run
            // this block again on a new connection.
            LauncherModelClient client(connection, "org.tuvomobile.glimmark", "/LauncherModel");
            call(client);
        });
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        Common::Log(Common::LogLevel::Error) << failure;
    }
}

void GlimmarkProxy::updatingStarted(const std::string &packageId)
{
    callLauncherModel(
        [&](LauncherModelClient &client) { client.updatingStarted(packageId, packageId, DefaultStoreIcon, ""); },
        "Couldn't start the upgrade animation for " + packageId + " package");
}

void GlimmarkProxy::updatingFinished(const std::string &packageId)
{
    callLauncherModel([&](LauncherModelClient &client) { client.updatingFinished(packageId); },
                      "Couldn't finish the upgrade animation for " + packageId + " package");
}

} // namespace Core::PKM
