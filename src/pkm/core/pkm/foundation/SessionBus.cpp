/*
 * Works out the address of a session bus and opens an sdbus-c++ connection to it. For the current
 * user the address comes from the environment or, when that is unset, from the user id that
 * DBusUserManager reports. For an administrator, candidate sockets are checked one by one against
 * the group membership of their owner. Both ways end in connect, which logs an sdbus error and
 * turns it into an Internal error that carries the address.
 */
#include "foundation/SessionBus.h"

#include "foundation/DBusUserManager.h"
#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "foundation/SystemUsers.h"

#include <cstdlib>
#include <optional>
#include <sdbus-c++/Error.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace Common {
namespace {

const std::string UnixPathPrefix = "unix:path=";
// Has to stay relative: appending an absolute path with operator/ would discard the user's
// directory before it.
const fs::path SessionBusSocketName = "dbus/user_bus_socket";

fs::path runUserDirectory()
{
    return Fs::rootFsPath() / "run/user";
}

std::optional<std::string> sessionBusAddressVariable()
{
    // A variable that is set but empty still counts as set. The text is copied, as a later change
    // of the environment may invalidate the pointer.
    const char *value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::unique_ptr<sdbus::IConnection> connect(const std::string &address, const std::string &failure)
{
    try {
        return sdbus::createSessionBusConnectionWithAddress(address);
    } catch (const sdbus::Error &e) {
        Log(LogLevel::Error) << e.getMessage();
        throwError(ErrorCode::Internal, failure + address);
    }
}

uint32_t currentUserId()
{
    return DBusUserManager().currentUserId();
}

// The sockets an administrator's session bus may listen on, in the order they are tried.
std::vector<fs::path> administratorSocketCandidates()
{
    std::vector<fs::path> candidates;
    // An address too short to hold a path after the prefix names no candidate.
    if (const auto address = sessionBusAddressVariable(); address && address->size() > UnixPathPrefix.size())
        candidates.emplace_back(address->substr(UnixPathPrefix.size()));
    // Without this directory only the variable's candidate remains. The entries added here need
    // not exist; ownedByMemberOf sorts them out.
    if (Fs::isDirectory(runUserDirectory())) {
        for (const auto &entry : Fs::listDirectory(runUserDirectory()))
            candidates.push_back(entry / SessionBusSocketName);
    }
    return candidates;
}

bool ownedByMemberOf(const fs::path &socket, uint32_t groupId)
{
    if (!Fs::isSocket(socket))
        return false;
    // An owner without a password entry gives nothing, and the candidate is passed over.
    const auto owner = fileOwner(socket);
    return owner && owner->isMemberOf(groupId);
}

} // namespace

fs::path userSessionBusSocket(uint32_t userId)
{
    return runUserDirectory() / std::to_string(userId) / SessionBusSocketName;
}

std::unique_ptr<sdbus::IConnection> connectToSessionBus(SessionBusUser user)
{
    if (user == SessionBusUser::Administrator)
        return connectToAdministratorSessionBus();
    return connectToCurrentUserSessionBus();
}

std::unique_ptr<sdbus::IConnection> connectToCurrentUserSessionBus()
{
    return connectToUserSessionBus(currentUserSessionBusAddress(&currentUserId));
}

std::string currentUserSessionBusAddress(const std::function<uint32_t()> &currentUserId)
{
    const auto variable = sessionBusAddressVariable();
    // The function is called only when the variable is unset, so a set variable spares the user
    // manager call. Id 5001 gives "unix:path=<root>/run/user/5001/dbus/user_bus_socket".
    return variable ? *variable : UnixPathPrefix + userSessionBusSocket(currentUserId()).string();
}

std::unique_ptr<sdbus::IConnection> connectToUserSessionBus(const std::string &address)
{
    return connect(address, "Couldn't create session bus connection using user dbus socket ");
}

std::unique_ptr<sdbus::IConnection> connectToAdministratorSessionBus()
{
    const auto group = administratorGroup();
    if (!group)
        throwError(ErrorCode::Internal, "Couldn't find administrator dbus socket");
    // The first match decides: if connecting to it fails, the error leaves the loop and later
    // candidates are not tried.
    for (const auto &candidate : administratorSocketCandidates()) {
        if (ownedByMemberOf(candidate, group->id))
            return connect(UnixPathPrefix + candidate.string(),
                           "Couldn't create session bus connection using administrator dbus socket ");
    }
    throwError(ErrorCode::Internal, "Couldn't find administrator dbus socket");
}

} // namespace Common
