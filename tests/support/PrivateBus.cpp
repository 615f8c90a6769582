/*
 * Writes a bus configuration, starts dbus-daemon on it and blocks until the socket takes
 * connections, so a constructed PrivateBus is ready for clients. The socket path, settled first,
 * feeds the address, the configuration and the readiness check. The daemon's output goes to
 * daemon.log, which supplies the error text when it exits during startup.
 */
#include "support/PrivateBus.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

// Anyone may connect, own any name and send anything: the code under test makes its own checks.
std::string config(const fs::path &socket, const fs::path &services)
{
    // The paths go in without XML escaping, so they must hold no markup characters such as & or <.
    // The reply limit is in milliseconds: 300000 are five minutes.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
           services.string() + R"(</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="reply_timeout">300000</limit>
</busconfig>
)";
}

bool accepts(const fs::path &socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // An overlong path can't ever work, so it throws at once; counting it as not ready would use
    // up the whole wait.
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        throw std::runtime_error("socket path too long: " + path);
    }
    // copy() adds no terminating zero; the zeroed addr and the length check above provide it.
    path.copy(addr.sun_path, path.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Members initialise in the order of their declaration, and m_socket and m_address each build on
// the one before.
PrivateBus::PrivateBus(const std::string &name, const fs::path &socketPath, bool endWithProcess)
    : m_dir("dbus-" + name)
    , m_socket(socketPath.empty() ? m_dir.path() / "bus_socket" : socketPath)
    , m_address("unix:path=" + m_socket.string())
{
    fs::create_directories(m_socket.parent_path());
    // Clears a leftover socket file, so that the one the loop below finds is the new daemon's.
    fs::remove(m_socket);
    fs::create_directories(m_dir.path() / "services");
    const fs::path configFile = m_dir.write("bus.conf", config(m_socket, m_dir.path() / "services"));
    Process::Options options;
    options.endWithParent = endWithProcess;
    // --nofork keeps the daemon in the very process started here, which running() and the
    // destructor act on.
    m_daemon = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + configFile.string()},
        options, (m_dir.path() / "daemon.log").string(), (m_dir.path() / "daemon.log").string());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file appears at bind, before the daemon listens, so its existence alone doesn't mean
    // that a client can connect.
    while (!fs::exists(m_socket) || !accepts(m_socket)) {
        if (!m_daemon->running())
            throw std::runtime_error("dbus-daemon for " + name + " exited: " + m_dir.read("daemon.log"));
        // Leaving by exception still ends the daemon, because m_daemon is already constructed and
        // is destroyed with the other members.
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("dbus-daemon for " + name + " did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PrivateBus::declareService(const std::string &name)
{
    m_dir.write("services/" + name + ".service", "[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n");
}

PrivateBus::~PrivateBus()
{
    // The daemon goes first, then its socket; the error code keeps a failed removal from throwing
    // out of the destructor.
    m_daemon.reset();
    std::error_code ec;
    fs::remove(m_socket, ec);
}

} // namespace TestSupport
