/*
 * Reports the start and end of a package update to the launcher model over D-Bus. Both methods
 * hand callLauncherModel a lambda and a failure text; it connects, builds the proxy and runs the
 * lambda on it.
 */
#include "database/GlimmarkProxy.h"

#include "common/DBusProxy.h"
#include "common/Log.h"
#include "common/SessionBus.h"

#include <exception>
#include <org.tuvomobile.glimmark.LauncherModel_proxy.h>

namespace Core::PKM {
namespace {

constexpr const char *ServiceName = "org.tuvomobile.glimmark";
constexpr const char *ObjectPath = "/LauncherModel";
constexpr const char *DefaultStoreIcon = "image://theme/icon-store-app-default";

using LauncherModelProxy = Common::DBusProxy<org::tuvomobile::glimmark::LauncherModel_proxy>;

// Runs one call on the launcher model; the home screen being away must never fail an operation.
template <typename Call>
void callLauncherModel(Call &&call, const std::string &failure) noexcept
{
    try {
        const auto connection = Common::connectToSessionBus(Common::SessionBusUser::CurrentUser);
        LauncherModelProxy proxy(*connection, ServiceName, ObjectPath);
        // Runs inside the try, so a failed remote call is logged just like a failed connection.
        // The function is noexcept, so an exception not derived from std::exception would end the
        // process.
        call(proxy);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        Common::Log(Common::LogLevel::Error) << failure;
    }
}

} // namespace

void GlimmarkProxy::updatingStarted(const std::string &packageId)
{
    // The package id fills both of the first two arguments, and the icon is the default one for
    // every package.
    callLauncherModel(
        [&](LauncherModelProxy &proxy) { proxy.updatingStarted(packageId, packageId, DefaultStoreIcon, ""); },
        "Couldn't start the upgrade animation for " + packageId + " package");
}

void GlimmarkProxy::updatingFinished(const std::string &packageId)
{
    callLauncherModel([&](LauncherModelProxy &proxy) { proxy.updatingFinished(packageId); },
                      "Couldn't finish the upgrade animation for " + packageId + " package");
}

} // namespace Core::PKM
