#include "controller/GlimmarkProxy.h"

#include "common/Log.h"
#include "common/SdbusCompat.h"

#include <org.tuvomobile.glimmark.LauncherModel_proxy.h>

namespace Core::PKM {
namespace {

constexpr const char *DefaultStoreIcon = "image://theme/icon-store-app-default";

using LauncherModelClient = Common::Sdbus::Client<org::tuvomobile::glimmark::LauncherModel_proxy>;

} // namespace

GlimmarkProxy::GlimmarkProxy(SessionBusConnector connectToSessionBus)
    : m_connectToSessionBus(std::move(connectToSessionBus))
{
}

template <typename Call>
void GlimmarkProxy::callLauncherModel(const Call &call, const std::string &failure) const noexcept
{
    try {
        LauncherModelClient client(m_connectToSessionBus(), "org.tuvomobile.glimmark", "/LauncherModel");
        call(client);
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
