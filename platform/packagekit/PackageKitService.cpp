#include "packagekit/PackageKitService.h"

#include "standin/Settings.h"

#include <chrono>

namespace Platform {

namespace {

// The daemon's numbers as its clients read them.
constexpr uint32_t RoleRefreshCache = 13;
constexpr uint32_t ExitSuccess = 1;
constexpr uint32_t ExitFailed = 2;
constexpr uint32_t ErrorNoNetwork = 2;

// The daemon and its transactions read one "methods" script, so each knows every method of both.
std::map<std::string, StandIn::ReplyType> scriptedMembers()
{
    return {{"CreateTransaction", StandIn::ReplyType::None},
            {"SetHints", StandIn::ReplyType::None},
            {"RefreshCache", StandIn::ReplyType::None},
            {"Cancel", StandIn::ReplyType::None}};
}

} // namespace

PackageKitTransaction::PackageKitTransaction(const StandIn::Host &host, const std::string &objectPath)
    : AdaptorInterfaces(host.connection, objectPath)
    , m_host(host)
    , m_methods(getObject(), INTERFACE_NAME, host, scriptedMembers())
{
    registerAdaptor();
}

PackageKitTransaction::~PackageKitTransaction()
{
    unregisterAdaptor();
}

void PackageKitTransaction::SetHints(sdbus::Result<> &&result, std::vector<std::string> hints)
{
    boost::json::array arguments;
    for (const std::string &hint : hints)
        arguments.emplace_back(hint);
    m_methods.serve(std::move(result), "SetHints", {arguments});
}

void PackageKitTransaction::RefreshCache(sdbus::Result<> &&result, bool force)
{
    m_role = RoleRefreshCache;
    m_methods.serve(std::move(result), "RefreshCache", {force});
    const std::string outcome = m_host.settings.stringOr(PackageKitService::RefreshOutcomeKey, "success");
    // The outcome follows the answer, as the daemon sends it once the work is done.
    m_host.loop.schedule(std::chrono::milliseconds(0), [this, outcome] {
        if (outcome == "error")
            emitErrorCode(ErrorNoNetwork, "Scripted refresh failure");
        emitFinished(outcome == "success" ? ExitSuccess : ExitFailed, 0);
        emitDestroy();
    });
}

void PackageKitTransaction::Cancel(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "Cancel", {});
}

PackageKitService::PackageKitService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_host(host)
    , m_methods(getObject(), INTERFACE_NAME, host, scriptedMembers())
{
    const std::string outcome = host.settings.stringOr(RefreshOutcomeKey, "success");
    if (outcome != "success" && outcome != "error" && outcome != "failure")
        throw StandIn::SettingsError(std::string(RefreshOutcomeKey) +
                                     ": expected \"success\", \"error\" or \"failure\"");
    registerAdaptor();
}

PackageKitService::~PackageKitService()
{
    unregisterAdaptor();
}

void PackageKitService::CreateTransaction(sdbus::Result<sdbus::ObjectPath> &&result)
{
    m_methods.serve(std::move(result), "CreateTransaction", {}, [this](const StandIn::Behaviour &) {
        const std::string path = "/" + std::to_string(m_transactions.size() + 1) + "_standin";
        m_transactions.push_back(std::make_unique<PackageKitTransaction>(m_host, path));
        return std::make_tuple(sdbus::ObjectPath(path));
    });
}

uint64_t PackageKitService::Roles()
{
    return uint64_t(1) << RoleRefreshCache;
}

} // namespace Platform
