/*
 * Serves the three package hooks over D-Bus and passes each call, with its arguments turned into
 * JSON, to one shared ScriptedMethods object. The handlers hand over the pending result too, so
 * they never answer a call themselves.
 */
#include "hook-recorder/HookRecorderService.h"

#include "standin/DBusJson.h"

namespace Platform {

using StandIn::ReplyType;

HookRecorderService::HookRecorderService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host,
                {{"OnInstall", ReplyType::None}, {"OnUpgrade", ReplyType::None}, {"OnRemove", ReplyType::None}})
{
    // Comes last, when m_methods exists, because hook calls can be dispatched once the adaptor is
    // registered.
    registerAdaptor();
}

HookRecorderService::~HookRecorderService()
{
    unregisterAdaptor();
}

std::string HookRecorderService::busName(const StandIn::Settings &settings)
{
    return settings.stringOr(BusNameKey, DefaultBusName);
}

void HookRecorderService::OnInstall(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> record)
{
    m_methods.serve(std::move(result), "OnInstall", {StandIn::toJson(record)});
}

void HookRecorderService::OnUpgrade(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> record)
{
    m_methods.serve(std::move(result), "OnUpgrade", {StandIn::toJson(record)});
}

void HookRecorderService::OnRemove(sdbus::Result<> &&result, std::string packageId)
{
    m_methods.serve(std::move(result), "OnRemove", {packageId});
}

} // namespace Platform
