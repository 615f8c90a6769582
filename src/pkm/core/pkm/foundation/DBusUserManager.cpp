/*
 * Asks the user-manager service on the system bus for the current user's id, then looks that id up
 * among the system's users for the name and the administrator check. The constructor makes the
 * proxy once and only logs an sdbus::Error; the queries test for the proxy first, and nothing
 * tries to make it again.
 */
#include "foundation/DBusUserManager.h"

#include "foundation/Error.h"
#include "common/Log.h"
#include "common/SdbusCompat.h"
#include "foundation/SystemUsers.h"

#include <org.kestraneos.usermanager_proxy.h>

namespace Common {
namespace {

constexpr const char *kUserManagerService = "org.kestraneos.usermanager";
constexpr const char *kUserManagerPath = "/";

// The package manager asks for the current user at each call and does not follow new users.
class UserManagerGlue : public org::kestraneos::usermanager_proxy {
protected:
    using usermanager_proxy::usermanager_proxy;

private:
    void onUserAdded(const sdbus::Struct<std::string, std::string, uint32_t> &) override {}
};

} // namespace

class DBusUserManager::Proxy {
public:
    Proxy()
        : m_glue(sdbus::createSystemBusConnection(), kUserManagerService, kUserManagerPath)
    {
    }

    uint32_t currentUser() { return m_glue.currentUser(); }

private:
    Sdbus::Client<UserManagerGlue> m_glue;
};

DBusUserManager::DBusUserManager()
{
    try {
        m_proxy = std::make_unique<Proxy>();
    } catch (const sdbus::Error &e) {
        Log(LogLevel::Error) << "Couldn't create user manager dbus proxy";
        Log(LogLevel::Error) << e.getMessage();
    }
}

// Defined after Proxy, because unique_ptr needs the complete type to delete it.
DBusUserManager::~DBusUserManager() = default;

uint32_t DBusUserManager::currentUserId() const
{
    if (!m_proxy)
        throwError(ErrorCode::Internal, "Couldn't get ID of current user (bad dbus proxy)");
    return m_proxy->currentUser();
}

std::string DBusUserManager::currentUserName() const
{
    // currentUserId tests this too, but checking here gives an error that speaks of the name.
    if (!m_proxy)
        throwError(ErrorCode::Internal, "Couldn't retrieve current user name (bad dbus proxy)");
    const auto user = userById(currentUserId());
    if (!user)
        throwError(ErrorCode::Internal, "Couldn't retrieve current user name");
    return user->name;
}

bool DBusUserManager::isCurrentUserAdministrator() const
{
    if (!m_proxy)
        throwError(ErrorCode::Internal, "Couldn't check if the current user is administrator (bad dbus proxy)");
    // An unknown user or a missing administrator group gives false, whereas currentUserName throws
    // for an unknown user.
    const auto user = userById(currentUserId());
    const auto group = administratorGroup();
    return user && group && user->isMemberOf(group->id);
}

} // namespace Common
