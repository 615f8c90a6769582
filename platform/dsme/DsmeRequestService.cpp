/*
 * Answers reboot, shutdown and state requests through one ScriptedMethods object and emits the
 * power indications on demand. Requests arrive on the request object, whereas indications leave
 * from a second D-Bus object at dsme_sig_path, which is where listeners have to subscribe.
 */
#include "dsme/DsmeRequestService.h"

#include <dsme/dsme_dbus_if.h>

namespace Platform {

DsmeRequestService::DsmeRequestService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), com::halvik::dsme::request_adaptor::INTERFACE_NAME, host,
                {{"req_reboot", StandIn::ReplyType::None},
                 {"req_shutdown", StandIn::ReplyType::None},
                 {"get_state", StandIn::ReplyType::String}})
    , m_indications(sdbus::createObject(host.connection, dsme_sig_path))
{
    // Comes last, because calls can arrive from here on and need m_methods.
    registerAdaptor();
}

DsmeRequestService::~DsmeRequestService()
{
    // Done while m_methods still exists, since a registered method would use it.
    unregisterAdaptor();
}

void DsmeRequestService::req_reboot(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_reboot", {});
}

void DsmeRequestService::req_shutdown(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_shutdown", {});
}

void DsmeRequestService::get_state(sdbus::Result<std::string> &&result)
{
    // The callback builds the reply value, so a scripted string takes the place of DefaultState.
    m_methods.serve(std::move(result), "get_state", {}, [](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::string>(DefaultState));
    });
}

void DsmeRequestService::sendShutdown()
{
    m_indications->emitSignal(dsme_shutdown_ind).onInterface(dsme_sig_interface);
}

void DsmeRequestService::sendBatteryEmpty()
{
    m_indications->emitSignal(dsme_battery_empty_ind).onInterface(dsme_sig_interface);
}

void DsmeRequestService::sendThermalShutdown()
{
    m_indications->emitSignal(dsme_thermal_shutdown_ind).onInterface(dsme_sig_interface);
}

void DsmeRequestService::sendStateChange(const std::string &state)
{
    m_indications->emitSignal(dsme_state_change_ind).onInterface(dsme_sig_interface).withArguments(state);
}

} // namespace Platform
