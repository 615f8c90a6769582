#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <string>

/// Connections to the session bus of a person using the device, for a system service that has none
/// of its own.
namespace Common {

/// Whose session bus to open.
enum class SessionBusUser : int {
    CurrentUser = 0,
    Administrator = 1,
};

/// <root>/run/user/<uid>/dbus/user_bus_socket.
std::filesystem::path userSessionBusSocket(uint32_t userId);

/// Administrator opens an administrator's session bus, anything else the current user's.
std::unique_ptr<sdbus::IConnection> connectToSessionBus(SessionBusUser user);
/// "DBUS_SESSION_BUS_ADDRESS" when set, else the socket of the user that the user manager names
/// current. Throws Common::Error Internal when the connection fails; the user manager's D-Bus
/// error passes unchanged.
std::unique_ptr<sdbus::IConnection> connectToCurrentUserSessionBus();
/// The address that connectToCurrentUserSessionBus connects to, with the current user's id from
/// the given function, whose errors pass unchanged.
std::string currentUserSessionBusAddress(const std::function<uint32_t()> &currentUserId);
/// A connection to a current user's session bus at the address; throws Common::Error Internal.
std::unique_ptr<sdbus::IConnection> connectToUserSessionBus(const std::string &address);
/// The first socket owned by a member of the administrators' group: the one
/// "DBUS_SESSION_BUS_ADDRESS" names, then those under <root>/run/user. Throws Common::Error Internal.
std::unique_ptr<sdbus::IConnection> connectToAdministratorSessionBus();

} // namespace Common
