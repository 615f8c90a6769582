/*
 * Starts the daemon on the system bus and keeps it there until it has been idle long enough. The
 * connection takes the service name first; the user manager then borrows that connection, the
 * configuration manager takes over the users, and the mediator finally owns both connection and
 * manager. A normal end of run() gives exit code 0, and an exception from any step is logged and
 * gives 1.
 */
#include "core/ConfigManager.h"
#include "core/Configuration.h"
#include "core/DBusUserManager.h"
#include "core/Error.h"
#include "core/Mediator.h"
#include "core/TimedConnection.h"
#include "dbus/application/ObjectRegistry.h"

#include <charconv>
#include <chrono>
#include <common/Log.h>
#include <cstdlib>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>
#include <string_view>

namespace {

constexpr const char *ServiceName = "ru.zyl.Setguard";
constexpr std::chrono::milliseconds DefaultIdleTimeout = std::chrono::seconds(5);
// Lets tests and developers shorten the wait before an unused daemon ends.
constexpr const char *IdleTimeoutVariable = "SETGUARD_IDLE_TIMEOUT_MS";

// An unset variable silently means the default; one that is set but unusable means the default
// with a warning.
std::chrono::milliseconds idleTimeout()
{
    const char *value = std::getenv(IdleTimeoutVariable);
    if (!value)
        return DefaultIdleTimeout;
    const std::string_view text(value);
    unsigned long milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // The whole text must be a number: "300" passes, "soon" and "" fail to parse, "12x" stops
    // before the end, and a value too large for the type reports a range error. Zero is refused
    // separately because it parses well.
    if (error != std::errc() || end != text.data() + text.size() || milliseconds == 0) {
        Common::Log(Common::LogLevel::Warning)
            << "Ignoring " << IdleTimeoutVariable << "='" << text << "': not a positive number of milliseconds";
        return DefaultIdleTimeout;
    }
    return std::chrono::milliseconds(milliseconds);
}

} // namespace

int main()
{
    using namespace Setguard::Core;
    try {
        // Asking for the name here makes a second instance fail at once, before it touches any
        // configuration.
        auto connection =
            std::make_unique<TimedConnection>(sdbus::createSystemBusConnection(ServiceName), idleTimeout());
        auto configuration = std::make_shared<Configuration>();
        // The proxy refers to the connection inside the TimedConnection; moving the unique_ptr
        // later does not move that object, so the reference stays valid.
        auto users = std::make_shared<DBusUserManager>(connection->connection());
        // The configuration manager stays the users' only owner: their proxy must go before the
        // connection does, and the manager outlives the applications' objects that ask them.
        IUserManager &currentUsers = *users;
        auto configManager = std::make_unique<ConfigManager>(std::move(configuration), std::move(users));
        Mediator mediator(std::move(connection), std::move(configManager),
                          [&currentUsers](TimedConnection &timed, Setguard::DBus::Application::IController &controller,
                                          const std::vector<std::string> &applications) {
                              return std::make_unique<Setguard::DBus::Application::ObjectRegistry>(
                                  timed, controller, currentUsers, applications);
                          });
        // Blocks while the daemon serves.
        mediator.run();
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "Couldn't create service " << ServiceName << ": " << e.what();
        return 1;
    }
    return 0;
}
