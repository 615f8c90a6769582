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

DBusHookInvoker::DBusHookInvoker(SessionBusConnector connectToSessionBus)
    : m_connectToSessionBus(std::move(connectToSessionBus))
{
}

void DBusHookInvoker::invoke(const Hook &hook, EventType event, const PackageRecord &record)
{
    const std::string method = eventMethodName(event);
    try {
        call(*createProxy(hook), event, record);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        Common::Log(Common::LogLevel::Error)
            << "Failed to call " << method << " hook on " << hook.serviceName() << " dbus service";
    }
}

std::unique_ptr<DBusHookInvoker::HookClient> DBusHookInvoker::createProxy(const Hook &hook) const
{
    std::unique_ptr<sdbus::IConnection> connection;
    switch (hook.busType()) {
    case BusType::System:
        connection = sdbus::createSystemBusConnection();
        break;
    case BusType::Session:
        connection = m_connectToSessionBus();
        break;
    default:
        throw std::runtime_error("Invalid hook bus type");
    }
    return std::make_unique<HookClient>(std::move(connection), hook.serviceName(), HooksObjectPath);
}

} // namespace Core::PKM
