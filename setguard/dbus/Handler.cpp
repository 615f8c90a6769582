#include "dbus/Handler.h"

#include <caller/ApplicationProgram.h>
#include <caller/SdbusCallers.h>
#include <grp.h>
#include <pwd.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>
#include <vector>

namespace Setguard::DBus {

namespace {

constexpr const char *AccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
// The group of the system's privileged programs, such as a settings screen acting for an application.
constexpr const char *PrivilegedGroup = "privileged";
// The programs that run an application made of QML alone, which they are given as first argument.
constexpr const char *QmlRunners[] = {"/usr/bin/kestrane-qml", "/usr/bin/talvor-qml"};

std::optional<uid_t> accountUid(const std::string &name)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->pw_uid;
}

std::string groupName(gid_t gid)
{
    struct group entry {};
    struct group *found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->gr_name;
}

// An application's program is where its package puts it, "/usr/bin/<id>", or the QML runner that
// its start line gives the id.
bool isTheApplication(const Caller::Identity &caller, const std::string &applicationId)
{
    const std::string program = Caller::applicationProgram(caller);
    if (program == "/usr/bin/" + applicationId)
        return true;
    const auto &arguments = caller.facts->commandLine;
    for (const char *runner : QmlRunners) {
        if (!caller.sandboxedProgram && program == runner && arguments.size() > 1 && arguments[1] == applicationId)
            return true;
    }
    return false;
}

[[noreturn]] void deny(uid_t uid)
{
    Common::logAboutCaller(Common::LogLevel::Warning, uid, "Refusing a call from uid %1", {std::to_string(uid)});
    throw sdbus::Error(AccessDenied, "Access denied");
}

} // namespace

Caller::Identity currentCaller(sdbus::IObject &object, Caller::SdbusCallers &callers)
{
    const auto *message = object.getCurrentlyProcessedMessage();
    if (message == nullptr)
        throw sdbus::Error(AccessDenied, "Access denied");
    return callers.identifyNow(message->getSender());
}

uid_t callerUid(sdbus::IObject &object, Caller::SdbusCallers &callers)
{
    // The bus daemon's word for the sender's connection; nothing the sender controls.
    const uid_t uid = currentCaller(object, callers).credentials.uid;
    if (uid == Caller::InvalidUid)
        throw sdbus::Error(AccessDenied, "Access denied");
    return uid;
}

uid_t admitRootOr(sdbus::IObject &object, Caller::SdbusCallers &callers, const std::string &accountName)
{
    const uid_t uid = callerUid(object, callers);
    if (uid == 0)
        return uid;
    const auto account = accountUid(accountName);
    if (!account || *account != uid)
        deny(uid);
    return uid;
}

uid_t admitRoot(sdbus::IObject &object, Caller::SdbusCallers &callers)
{
    const uid_t uid = callerUid(object, callers);
    if (uid != 0)
        deny(uid);
    return uid;
}

std::optional<uid_t> admitApplicationCaller(const Caller::Identity &caller, const std::string &applicationId,
                                            Core::IUserManager &users)
{
    const uid_t uid = caller.credentials.uid;
    if (uid == Caller::InvalidUid)
        throw sdbus::Error(AccessDenied, "Access denied");
    if (uid == 0)
        return std::nullopt;
    // Facts the seam refused belong to no process the caller still is.
    if (!caller.facts || uid != users.currentUser())
        deny(uid);
    if (!isTheApplication(caller, applicationId) && groupName(caller.facts->gids.effective) != PrivilegedGroup)
        deny(uid);
    return uid;
}

} // namespace Setguard::DBus
