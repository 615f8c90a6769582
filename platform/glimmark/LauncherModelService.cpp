/*
 * Takes the launcher's update notices over D-Bus and passes each, with its arguments and pending
 * reply, to m_methods.
 */
#include "glimmark/LauncherModelService.h"

namespace Platform {
LauncherModelService::LauncherModelService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host,
                {{"updatingStarted", StandIn::ReplyType::None}, {"updatingFinished", StandIn::ReplyType::None}})
{
    // Comes last, since calls can arrive once the object is registered and they need m_methods.
    registerAdaptor();
}

LauncherModelService::~LauncherModelService()
{
    unregisterAdaptor();
}

void LauncherModelService::updatingStarted(sdbus::Result<> &&result, std::string packageId, std::string label,
                                           std::string iconSource, std::string desktopFile)
{
    // The list keeps the D-Bus argument order, which is the order the records show.
    m_methods.serve(std::move(result), "updatingStarted", {packageId, label, iconSource, desktopFile});
}

void LauncherModelService::updatingFinished(sdbus::Result<> &&result, std::string packageId)
{
    m_methods.serve(std::move(result), "updatingFinished", {packageId});
}

} // namespace Platform
