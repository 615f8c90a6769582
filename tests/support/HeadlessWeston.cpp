/*
 * Runs weston as a child process and talks to the module loaded into it over two channels:
 * commands and their answers pass over a Unix socket, while requests are read back from a log
 * file. The constructor returns only with the control socket connected, so command() can rely on
 * m_control. Logs and sockets lie in m_runtime, which is declared before m_weston so that weston
 * is stopped before the folder object goes.
 */
#include "support/HeadlessWeston.h"

#include "support/WaitFor.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

namespace {

int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit: with the 108 bytes Linux gives sun_path,
    // 107 characters are the longest path taken.
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries a real connection, since a socket file can exist before anything listens on it.
bool acceptsConnections(const std::string &path)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

HeadlessWeston::HeadlessWeston(const std::string &modulePath, const std::string &versions)
    : m_runtime("headless-weston")
{
    // weston wants its runtime folder private to its user.
    ::chmod(m_runtime.path().c_str(), 0700);
    const std::string control = (m_runtime / "helpers-control").string();
    Process::Options options;
    // An entry without a value removes the variable from the child, so a desktop session around
    // the test doesn't hand weston its own display.
    options.env = {{"XDG_RUNTIME_DIR", runtimeDir()},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"WAYLAND_SOCKET", std::nullopt},
                   {"DISPLAY", std::nullopt}};
    options.newSession = true;
    options.endWithParent = true;
    m_weston = std::make_unique<Process>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--no-config",
                                 "--idle-time=0", "--socket=" + m_socketName,
                                 "--log=" + (m_runtime / "weston.log").string(), "--modules=" + modulePath,
                                 "--homescreen-helpers-versions=" + versions,
                                 "--homescreen-helpers-log=" + (m_runtime / "helpers.log").string(),
                                 "--homescreen-helpers-control=" + control},
        options, (m_runtime / "weston.out").string(), (m_runtime / "weston.out").string());
    const std::string socket = (m_runtime / m_socketName).string();
    // An exit of weston ends the wait early, so `up` may also mean that it died; that is why
    // running() is asked again before connecting.
    const bool up =
        waitFor([&] { return !m_weston->running() || (acceptsConnections(socket) && acceptsConnections(control)); });
    if (up && m_weston->running())
        m_control = connectTo(control);
    // Covers a timeout, an early exit and a refused connection alike, since m_control is still -1
    // in each case.
    if (m_control < 0)
        throw std::runtime_error("weston did not start: " + readFile(m_runtime / "weston.out") + westonLog());
}

HeadlessWeston::~HeadlessWeston()
{
    if (m_control >= 0)
        ::close(m_control);
}

std::vector<boost::json::object> HeadlessWeston::requests() const
{
    std::vector<boost::json::object> requests;
    std::istringstream lines(readFile(m_runtime / "helpers.log"));
    // The module writes each line whole; a line without its end is still being written.
    for (std::string line; std::getline(lines, line);) {
        // getline meets the end of the file only on a line without a newline: after one whole line
        // and half of a second, the first is returned and the half is left for a later call.
        if (lines.eof())
            break;
        requests.push_back(boost::json::parse(line).as_object());
    }
    return requests;
}

boost::json::object HeadlessWeston::command(const boost::json::object &command)
{
    const std::string text = boost::json::serialize(command) + "\n";
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that would
    // end the test.
    if (::send(m_control, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot reach the helper module: " + std::string(std::strerror(errno)));
    std::string answer;
    char c = 0;
    // Reads byte by byte to stop exactly at the newline, so nothing that follows it is taken and
    // lost.
    while (::recv(m_control, &c, 1, 0) == 1 && c != '\n')
        answer.push_back(c);
    // c keeps the last byte received, so anything but a newline here means that recv failed or met
    // the end before the answer was whole.
    if (c != '\n')
        throw std::runtime_error("the helper module closed its control socket");
    return boost::json::parse(answer).as_object();
}

std::string HeadlessWeston::westonLog() const
{
    return readFile(m_runtime / "weston.log");
}

} // namespace TestSupport
