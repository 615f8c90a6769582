#include "appidentify/IdentifyService.h"

#include <filesystem>
#include <fstream>

namespace Platform {
namespace {

std::string executableOf(pid_t pid)
{
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        throw sdbus::Error(StandIn::ScriptedMethods::FailedErrorName,
                           "couldn't read the executable of process " + std::to_string(pid) + ": " + ec.message());
    return path.string();
}

// The security label of the process (AppArmor or SELinux) is the same for every run of a program,
// which is what callers compare the detail for.
std::string securityLabelOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/attr/current");
    std::string label;
    std::getline(in, label, '\0');
    while (!label.empty() && (label.back() == '\n' || label.back() == ' '))
        label.pop_back();
    return label.empty() ? IdentifyService::UnconfinedDetail : label;
}

} // namespace

IdentifyService::IdentifyService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"IdentifyByBusName", StandIn::ReplyType::None}})
    , m_overrides(IdentityOverride::fromSettings(host.settings))
    , m_bus(sdbus::createProxy(host.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"))
{
    registerAdaptor();
}

IdentifyService::~IdentifyService()
{
    unregisterAdaptor();
}

void IdentifyService::IdentifyByBusName(sdbus::Result<std::string, std::string> &&result, std::string busName)
{
    m_methods.serve(std::move(result), "IdentifyByBusName", {busName}, [&](const StandIn::Behaviour &) {
        const Identity identity = identify(busName);
        return std::tuple(identity.executablePath, identity.identityDetail);
    });
}

Identity IdentifyService::identify(const std::string &busName) const
{
    const pid_t pid = ownerPid(busName);
    const std::string executable = executableOf(pid);
    const Identity real{executable, securityLabelOf(pid)};
    for (const auto &identity : m_overrides) {
        if (identity.matches(busName, pid, executable))
            return identity.applyTo(real);
    }
    return real;
}

pid_t IdentifyService::ownerPid(const std::string &busName) const
{
    std::uint32_t pid = 0;
    m_bus->callMethod("GetConnectionUnixProcessID")
        .onInterface("org.freedesktop.DBus")
        .withArguments(busName)
        .storeResultsTo(pid);
    return static_cast<pid_t>(pid);
}

} // namespace Platform
