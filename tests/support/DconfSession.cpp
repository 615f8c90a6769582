/*
 * Starts dconf-service on a private session bus and runs the dconf tool against it. The bus and
 * the home folder are members, so both exist before the constructor points the process environment
 * at them; the service and each later dconf run inherit those variables.
 */
#include "support/DconfSession.h"

#include "support/BusNames.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace TestSupport {

DconfSession::DconfSession()
{
    std::filesystem::create_directories(m_home / "config");
    std::filesystem::create_directories(m_home / "runtime");
    std::filesystem::permissions(m_home / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_home / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
    m_service = std::make_unique<Process>(std::vector<std::string>{"/usr/libexec/dconf-service"});
    if (!waitForNameOwner(m_bus.address(), "ca.desrt.dconf"))
        throw std::runtime_error("dconf-service did not take its name on the private session bus");
}

DconfSession::~DconfSession()
{
    // This runs before the members are destroyed, so the signal is already ignored when m_bus ends
    // its daemon.
    std::signal(SIGTERM, SIG_IGN);
}

std::string DconfSession::dconf(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> argv{"dconf"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessResult result = Process::run(argv);
    if (result.exitCode != 0)
        throw std::runtime_error("dconf failed: " + result.err);
    return result.out;
}

} // namespace TestSupport
