/*
 * Answers the D-Bus calls of a package daemon and its transactions from a script, without touching
 * a package. CreateTransaction exports a new object under a numbered path; the client then calls
 * that object, whose methods pass the call to m_methods and, apart from SetHints and Cancel, queue
 * the closing signals on the host's loop. RefreshCache takes its ending from one setting, while
 * InstallFiles, Resolve and RemovePackages share finishLater.
 */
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
constexpr uint32_t InfoInstalled = 1;

boost::json::array strings(const std::vector<std::string> &values)
{
    boost::json::array array;
    for (const std::string &value : values)
        array.emplace_back(value);
    return array;
}

// The daemon and its transactions read one "methods" script, so each knows every method of both.
std::map<std::string, StandIn::ReplyType> scriptedMembers()
{
    // CreateTransaction returns a path yet is listed as None: the service's callback makes that
    // path and ignores the scripted behaviour.
    return {{"CreateTransaction", StandIn::ReplyType::None},
            {"SetHints", StandIn::ReplyType::None},
            {"RefreshCache", StandIn::ReplyType::None},
            {"InstallFiles", StandIn::ReplyType::None},
            {"Resolve", StandIn::ReplyType::None},
            {"RemovePackages", StandIn::ReplyType::None},
            {"Cancel", StandIn::ReplyType::None}};
}

} // namespace

PackageKitTransaction::PackageKitTransaction(const StandIn::Host &host, const std::string &objectPath)
    : AdaptorInterfaces(host.connection, objectPath)
    , m_host(host)
    , m_methods(getObject(), INTERFACE_NAME, host, scriptedMembers())
{
    // Comes last, because calls can arrive once the object is exported and they need m_methods.
    registerAdaptor();
}

PackageKitTransaction::~PackageKitTransaction()
{
    // Done in the final class, so that no call can reach the object while its members are being
    // destroyed.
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
    // Role() reports this from now on; the other methods leave it at 0.
    m_role = RoleRefreshCache;
    m_methods.serve(std::move(result), "RefreshCache", {force});
    const std::string outcome = m_host.settings.stringOr(PackageKitService::RefreshOutcomeKey, "success");
    // The outcome follows the answer, as the daemon sends it once the work is done.
    m_host.loop.schedule(std::chrono::milliseconds(0), [this, outcome] {
        // For "error" the client sees ErrorCode 2, Finished with 2, then Destroy; "failure" skips
        // the first of these.
        if (outcome == "error")
            emitErrorCode(ErrorNoNetwork, "Scripted refresh failure");
        emitFinished(outcome == "success" ? ExitSuccess : ExitFailed, 0);
        emitDestroy();
    });
}

void PackageKitTransaction::InstallFiles(sdbus::Result<> &&result, uint64_t flags, std::vector<std::string> files)
{
    m_methods.serve(std::move(result), "InstallFiles", {flags, strings(files)});
    finishLater("InstallFiles");
}

void PackageKitTransaction::Resolve(sdbus::Result<> &&result, uint64_t filter, std::vector<std::string> names)
{
    // The requested names are recorded but select nothing: the reported ids come from the
    // configuration alone, where entries that aren't strings are skipped.
    m_methods.serve(std::move(result), "Resolve", {filter, strings(names)});
    std::vector<std::string> ids;
    if (const auto *resolved = m_host.settings.find(PackageKitService::ResolvedKey); resolved && resolved->is_array())
        for (const auto &id : resolved->as_array())
            if (id.is_string())
                ids.emplace_back(id.as_string());
    finishLater("Resolve", ids);
}

void PackageKitTransaction::RemovePackages(sdbus::Result<> &&result, uint64_t flags, std::vector<std::string> ids,
                                           bool allowDeps, bool autoremove)
{
    m_methods.serve(std::move(result), "RemovePackages", {flags, strings(ids), allowDeps, autoremove});
    finishLater("RemovePackages");
}

void PackageKitTransaction::finishLater(const std::string &member, std::vector<std::string> ids)
{
    uint32_t exit = ExitSuccess;
    if (const auto *exits = m_host.settings.find(PackageKitService::ExitsKey); exits && exits->is_object()) {
        // With exits {"Resolve": 4, "InstallFiles": null}, Resolve finishes with 4, InstallFiles
        // sends no signal and RemovePackages, which isn't listed, finishes with 1.
        if (const auto *value = exits->as_object().if_contains(member)) {
            if (value->is_null())
                return;
            // to_number throws unless the value is a whole number that fits an int64.
            exit = uint32_t(value->to_number<int64_t>());
        }
    }
    // Runs from the loop after this method has returned, hence the captures by value.
    m_host.loop.schedule(std::chrono::milliseconds(0), [this, exit, ids = std::move(ids)] {
        for (const std::string &id : ids)
            emitPackage(InfoInstalled, id, "Scripted package");
        emitFinished(exit, 0);
        emitDestroy();
    });
}

void PackageKitTransaction::Cancel(sdbus::Result<> &&result)
{
    // Takes nothing off the loop, so a Finished that is already queued still goes out.
    m_methods.serve(std::move(result), "Cancel", {});
}

PackageKitService::PackageKitService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_host(host)
    , m_methods(getObject(), INTERFACE_NAME, host, scriptedMembers())
{
    // Checked at construction, since RefreshCache compares only with "success" and "error": a
    // misspelt word would otherwise end like "failure".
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
        // The first path is "/1_standin", the second "/2_standin". Nothing is erased from the
        // list, so no path comes up twice.
        const std::string path = "/" + std::to_string(m_transactions.size() + 1) + "_standin";
        // The object is exported before its path is returned, so the client can call it as soon as
        // it has the answer.
        m_transactions.push_back(std::make_unique<PackageKitTransaction>(m_host, path));
        return std::make_tuple(sdbus::ObjectPath(path));
    });
}

uint64_t PackageKitService::Roles()
{
    // A bit mask with one bit per role: 1 << 13 is 8192. The 64-bit operand matches the return
    // type and leaves room for roles above 31.
    return uint64_t(1) << RoleRefreshCache;
}

} // namespace Platform
