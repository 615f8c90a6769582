/*
 * Delivers one package event to one hook service over D-Bus. invoke picks the connector by the
 * hook's bus and builds a client for the hook's service name on the lent connection, then call
 * chooses the remote method by event. Installs and upgrades send the whole record as string
 * variants, a removal only the package id. The bus choice, the conversion and the call all run
 * inside one try block, so a standard exception from any of them ends in the log.
 */
#include "controller/DBusHookInvoker.h"

#include "common/Log.h"

#include <stdexcept>

namespace Core::PKM {
namespace {

constexpr const char *HooksObjectPath = "/ru/zyl/PKM/Hooks";

void call(DBusHookInvoker::HookClient &client, EventType event, const PackageRecord &record)
{
    switch (event) {
    case EventType::Install:
        client.OnInstall(toVariantMap(record));
        return;
    case EventType::Upgrade:
        client.OnUpgrade(toVariantMap(record));
        return;
    case EventType::Remove:
        client.OnRemove(record.at("general.id"));
        return;
    }
    throw std::runtime_error("Invalid hook event");
}

} // namespace

std::map<std::string, sdbus::Variant> toVariantMap(const PackageRecord &record)
{
    std::map<std::string, sdbus::Variant> variants;
    for (const auto &[key, value] : record)
        variants.emplace(key, sdbus::Variant(value));
    return variants;
}

DBusHookInvoker::DBusHookInvoker(BusConnector systemBus, BusConnector sessionBus)
    : m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
{
}

void DBusHookInvoker::invoke(const Hook &hook, EventType event, const PackageRecord &record)
{
    // Resolved outside the try block because the handler needs it; an unknown event gives a name
    // here and fails later in call.
    const std::string method = eventMethodName(event);
    try {
        busOf(hook)([&](sdbus::IConnection &connection) {
            HookClient client(connection, hook.serviceName(), HooksObjectPath);
            call(client, event, record);
        });
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        Common::Log(Common::LogLevel::Error)
            << "Failed to call " << method << " hook on " << hook.serviceName() << " dbus service";
    }
}

const BusConnector &DBusHookInvoker::busOf(const Hook &hook) const
{
    switch (hook.busType()) {
    case BusType::System:
        return m_systemBus;
    case BusType::Session:
        return m_sessionBus;
    }
    // Reached only for a number outside the enumeration; invoke catches and logs it.
    throw std::runtime_error("Invalid hook bus type");
}

} // namespace Core::PKM
