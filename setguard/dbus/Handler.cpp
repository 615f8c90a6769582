#include "dbus/Handler.h"

#include <pwd.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>
#include <vector>

namespace Setguard::DBus {

namespace {

constexpr const char *AccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

std::optional<uid_t> accountUid(const std::string &name)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

[[noreturn]] void deny(uid_t uid)
{
    Common::Log(Common::LogLevel::Warning) << "Refusing a call from uid " << uid;
    throw sdbus::Error(AccessDenied, "Access denied");
}

} // namespace

uid_t callerUid(sdbus::IObject &object)
{
    const auto *message = object.getCurrentlyProcessedMessage();
    if (message == nullptr)
        throw sdbus::Error(AccessDenied, "Access denied");
    // Asked of the bus daemon, which knows the sender's connection; nothing the sender controls.
    auto bus = sdbus::createProxy(object.getConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    uint32_t uid = 0;
    bus->callMethod("GetConnectionUnixUser")
        .onInterface("org.freedesktop.DBus")
        .withArguments(message->getSender())
        .storeResultsTo(uid);
    return uid;
}

void admitRootOr(sdbus::IObject &object, const std::string &accountName)
{
    const uid_t uid = callerUid(object);
    if (uid == 0)
        return;
    const auto account = accountUid(accountName);
    if (!account || *account != uid)
        deny(uid);
}

void admitRoot(sdbus::IObject &object)
{
    const uid_t uid = callerUid(object);
    if (uid != 0)
        deny(uid);
}

std::optional<uid_t> admitRootOrCurrentUser(sdbus::IObject &object, Core::IUserManager &users)
{
    const uid_t uid = callerUid(object);
    if (uid == 0)
        return std::nullopt;
    if (uid != users.currentUser())
        deny(uid);
    return uid;
}

} // namespace Setguard::DBus
