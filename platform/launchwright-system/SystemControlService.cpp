/*
 * Passes four calls about an application to the shared scripting helper under their own method
 * names. The object keeps no state about applications, so PreventLaunch has no effect on a later
 * call here.
 */
#include "launchwright-system/SystemControlService.h"

#include "launchwright-system/ProgramMethods.h"

namespace Platform {


SystemControlService::SystemControlService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, launchwrightMethods())
{
    // Exported only once m_methods can serve calls.
    registerAdaptor();
}

SystemControlService::~SystemControlService()
{
    // Withdrawn before m_methods is destroyed.
    unregisterAdaptor();
}

void SystemControlService::PreventLaunch(sdbus::Result<> &&result, std::string appId)
{
    // No reply callback is passed, since the method returns no value.
    m_methods.serve(std::move(result), "PreventLaunch", {appId});
}

void SystemControlService::AllowLaunch(sdbus::Result<> &&result, std::string appId)
{
    m_methods.serve(std::move(result), "AllowLaunch", {appId});
}

void SystemControlService::Terminate(sdbus::Result<> &&result, std::string appId)
{
    m_methods.serve(std::move(result), "Terminate", {appId});
}

void SystemControlService::WaitForNotRunning(sdbus::Result<> &&result, std::string appId)
{
    m_methods.serve(std::move(result), "WaitForNotRunning", {appId});
}

} // namespace Platform
