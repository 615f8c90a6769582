/*
 * Keeps a local list of users, filled from the user manager's D-Bus service at construction and
 * extended by its signal for added users. Lookups by id or name search that list without a bus
 * call, while the current user is requested from the service each time. The nested proxy connects
 * the two: its signal handler passes records to the owner's add, the same method that takes the
 * initial list.
 */
#include "core/DBusUserManager.h"

#include "core/Error.h"

#include <algorithm>
#include <common/Log.h>

namespace Setguard::Core {

class DBusUserManager::Proxy final : public sdbus::ProxyInterfaces<org::kestraneos::usermanager_proxy> {
public:
    Proxy(sdbus::IConnection &connection, DBusUserManager &owner)
        : ProxyInterfaces(connection, ServiceName, ObjectPath)
        , m_owner(owner)
    {
        // sdbus-c++ wants this call in the constructor of the final class, since signals are
        // delivered through its virtual handlers; the destructor undoes it before the object goes
        // away.
        registerProxy();
    }
    ~Proxy() { unregisterProxy(); }

private:
    void onUserAdded(const sdbus::Struct<std::string, std::string, uint32_t> &user) override { m_owner.add(user); }

    DBusUserManager &m_owner;
};

DBusUserManager::DBusUserManager(sdbus::IConnection &connection)
{
    try {
        // If creating the proxy throws, m_proxy stays null, which currentUser checks for. If only
        // the listing fails, the proxy stays and later signals still add users.
        m_proxy = std::make_unique<Proxy>(connection, *this);
        for (const auto &record : m_proxy->users())
            add(record);
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "Failed to create user manager: " << e.what();
    }
}

// Defined here because unique_ptr needs the complete Proxy type to delete it. The proxy is
// declared after the list and so is destroyed before it.
DBusUserManager::~DBusUserManager() = default;

std::vector<std::string> DBusUserManager::users() const
{
    std::vector<std::string> names;
    for (const auto &user : m_users)
        names.push_back(user.name);
    return names;
}

UserId DBusUserManager::currentUser()
{
    try {
        if (!m_proxy)
            throw std::runtime_error("no connection to the user manager");
        return m_proxy->currentUser();
    } catch (const std::exception &e) {
        // A missing proxy and a failed call both end up here, so the caller sees one kind of
        // error.
        throw Error(ErrorCode::Internal, std::string("Failed to get current user Id: ") + e.what());
    }
}

bool DBusUserManager::hasUser(UserId id) const
{
    return std::any_of(m_users.begin(), m_users.end(), [id](const UserEntry &user) { return user.id == id; });
}

std::string DBusUserManager::userName(UserId id) const
{
    const auto found =
        std::find_if(m_users.begin(), m_users.end(), [id](const UserEntry &user) { return user.id == id; });
    if (found == m_users.end())
        throw Error(ErrorCode::Internal, "User with id " + std::to_string(id) + " does not exists");
    return found->name;
}

UserId DBusUserManager::userId(const std::string &name) const
{
    const auto found =
        std::find_if(m_users.begin(), m_users.end(), [&name](const UserEntry &user) { return user.name == name; });
    if (found == m_users.end())
        throw Error(ErrorCode::Internal, "User with name " + name + " does not exists");
    return found->id;
}

void DBusUserManager::add(const sdbus::Struct<std::string, std::string, std::uint32_t> &record)
{
    m_users.push_back({record.get<0>(), record.get<2>()});
}

} // namespace Setguard::Core
