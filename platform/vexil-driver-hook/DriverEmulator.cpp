#include "DriverEmulator.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace json = boost::json;

namespace Platform {
namespace {

void writeAll(int fd, const std::string &data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t written = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error(std::string("cannot write to the bridge: ") + std::strerror(errno));
        done += static_cast<std::size_t>(written);
    }
}

int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The bridge may still be coming up: a short grace period, then give up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

DriverEmulator::DriverEmulator(std::string socketPath, std::string appName, json::object script,
                               std::filesystem::path recordFile)
    : m_socketPath(std::move(socketPath))
    , m_appName(std::move(appName))
    , m_script(std::move(script))
    , m_recordFile(std::move(recordFile))
{
}

json::object DriverEmulator::readScript(const std::filesystem::path &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read the script " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code error;
    json::value script = json::parse(text.str(), error);
    if (error || !script.is_object())
        throw std::runtime_error("the script " + file.string() + " is not a JSON object");
    return std::move(script.as_object());
}

void DriverEmulator::run()
{
    const int fd = connectTo(m_socketPath);
    writeAll(fd, json::serialize(json::object{{"appConnect", {{"appName", m_appName}}}}) + "\n");
    json::stream_parser parser;
    char buffer[4096];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        // Messages come back to back without separators: take one whole value at a time.
        std::size_t offset = 0;
        while (offset < static_cast<std::size_t>(received)) {
            boost::system::error_code error;
            offset += parser.write_some(buffer + offset, static_cast<std::size_t>(received) - offset, error);
            if (error) {
                parser.reset();
                break;
            }
            if (parser.done()) {
                answer(fd, parser.release());
                parser.reset();
            }
        }
    }
    ::close(fd);
}

void DriverEmulator::answer(int fd, const json::value &message)
{
    if (!m_recordFile.empty())
        std::ofstream(m_recordFile, std::ios::app) << json::serialize(message) << std::endl;
    const json::object *command = message.if_object();
    const json::value *action = command ? command->if_contains("action") : nullptr;
    if (!action || !action->is_string())
        return;
    const std::string name(action->as_string());
    json::value value = "";
    if (const json::value *scripted = m_script.if_contains(name))
        value = *scripted;
    else if (name == "activateApp")
        value = "active";
    else if (name == "isUiDumpValid")
        value = "FULLY_INIT";
    writeAll(fd, json::serialize(json::object{{"status", 0}, {"value", value}}));
    if (name == "closeApp")
        ::_exit(0);
}

} // namespace Platform
