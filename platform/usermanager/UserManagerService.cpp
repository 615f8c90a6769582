#include "usermanager/UserManagerService.h"

#include <boost/json.hpp>
#include <cstdio>
#include <limits>

namespace Platform {
namespace {

UserManagerService::UserRecord parseUser(const boost::json::value &value)
{
    const std::string where = std::string(UserManagerService::UsersKey) + ": ";
    const auto *entry = value.if_object();
    if (!entry)
        throw StandIn::SettingsError(where + "a user must be an object");
    for (const auto &[key, ignored] : *entry) {
        if (key != "name" && key != "id")
            throw StandIn::SettingsError(where + "unknown key '" + std::string(key) + "'");
    }
    const auto *name = entry->if_contains("name");
    if (!name || !name->is_string())
        throw StandIn::SettingsError(where + "'name' must be a string");
    const auto *id = entry->if_contains("id");
    const bool fits =
        id &&
        ((id->is_int64() && id->get_int64() >= 0 && id->get_int64() <= std::numeric_limits<std::uint32_t>::max()) ||
         (id->is_uint64() && id->get_uint64() <= std::numeric_limits<std::uint32_t>::max()));
    if (!fits)
        throw StandIn::SettingsError(where + "'id' must be an unsigned 32-bit number");
    return {std::string(name->as_string()), std::string(), static_cast<std::uint32_t>(id->to_number<std::uint64_t>())};
}

} // namespace

UserManagerService::UserManagerService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), org::kestraneos::usermanager_adaptor::INTERFACE_NAME, host,
                {{"currentUser", StandIn::ReplyType::UInt32},
                 {"currentUserUuid", StandIn::ReplyType::String},
                 {"users", StandIn::ReplyType::None},
                 {"getUserLocale", StandIn::ReplyType::String},
                 {"updateSystemLocales", StandIn::ReplyType::None}})
    , m_users(configuredUsers(host.settings))
    , m_locales(configuredLocales(host.settings))
{
    registerAdaptor();
}

UserManagerService::~UserManagerService()
{
    unregisterAdaptor();
}

std::vector<UserManagerService::UserRecord> UserManagerService::configuredUsers(const StandIn::Settings &settings)
{
    const auto *value = settings.find(UsersKey);
    if (!value)
        return {};
    const auto *list = value->if_array();
    if (!list)
        throw StandIn::SettingsError(std::string(UsersKey) + " must be a list");
    std::vector<UserRecord> users;
    for (const auto &entry : *list)
        users.push_back(parseUser(entry));
    return users;
}

std::map<std::uint32_t, std::string> UserManagerService::configuredLocales(const StandIn::Settings &settings)
{
    const auto *value = settings.find(LocalesKey);
    if (!value)
        return {};
    const auto *entries = value->if_object();
    if (!entries)
        throw StandIn::SettingsError(std::string(LocalesKey) + " must be an object");
    std::map<std::uint32_t, std::string> locales;
    for (const auto &[key, locale] : *entries) {
        const std::string uid(key);
        const bool digits =
            !uid.empty() && uid.size() <= 10 && uid.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoull(uid) > std::numeric_limits<std::uint32_t>::max())
            throw StandIn::SettingsError(std::string(LocalesKey) + ": '" + uid + "' is not a user id");
        if (!locale.is_string())
            throw StandIn::SettingsError(std::string(LocalesKey) + ": the locale of " + uid + " must be a string");
        locales[static_cast<std::uint32_t>(std::stoull(uid))] = std::string(locale.as_string());
    }
    return locales;
}

void UserManagerService::currentUser(sdbus::Result<std::uint32_t> &&result)
{
    m_methods.serve(std::move(result), "currentUser", {}, [this](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::uint32_t>(m_currentUser));
    });
}

std::string UserManagerService::defaultUuid(std::uint32_t uid)
{
    char text[40];
    std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012u}", uid);
    return text;
}

void UserManagerService::currentUserUuid(sdbus::Result<std::string> &&result)
{
    m_methods.serve(std::move(result), "currentUserUuid", {}, [this](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::string>(defaultUuid(m_currentUser)));
    });
}

void UserManagerService::users(sdbus::Result<std::vector<UserRecord>> &&result)
{
    m_methods.serve(std::move(result), "users", {}, [this](const StandIn::Behaviour &) { return std::tuple(m_users); });
}

void UserManagerService::getUserLocale(sdbus::Result<std::string> &&result, std::uint32_t uid)
{
    m_methods.serve(std::move(result), "getUserLocale", {boost::json::value(uid)},
                    [this, uid](const StandIn::Behaviour &behaviour) {
                        const auto locale = m_locales.find(uid);
                        return std::tuple(
                            behaviour.replyOr<std::string>(locale == m_locales.end() ? DefaultLocale : locale->second));
                    });
}

void UserManagerService::updateSystemLocales(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "updateSystemLocales", {});
}

void UserManagerService::addUser(const std::string &name, const std::string &details, const std::uint32_t &uid)
{
    m_users.emplace_back(name, details, uid);
    emitUserAdded(m_users.back());
}

void UserManagerService::changeCurrentUser(const std::uint32_t &uid)
{
    m_currentUser = uid;
    getObject()
        .emitSignal("currentUserChanged")
        .onInterface(org::kestraneos::usermanager_adaptor::INTERFACE_NAME)
        .withArguments(uid);
}

void UserManagerService::removeUser(const std::uint32_t &uid)
{
    std::erase_if(m_users, [uid](const UserRecord &user) { return user.get<2>() == uid; });
    getObject()
        .emitSignal("userRemoved")
        .onInterface(org::kestraneos::usermanager_adaptor::INTERFACE_NAME)
        .withArguments(uid);
}

void UserManagerService::sendAboutToChangeCurrentUser(const std::uint32_t &uid)
{
    getObject()
        .emitSignal("aboutToChangeCurrentUser")
        .onInterface(org::kestraneos::usermanager_adaptor::INTERFACE_NAME)
        .withArguments(uid);
}

void UserManagerService::sendCurrentUserChangeFailed(const std::uint32_t &uid)
{
    getObject()
        .emitSignal("currentUserChangeFailed")
        .onInterface(org::kestraneos::usermanager_adaptor::INTERFACE_NAME)
        .withArguments(uid);
}

} // namespace Platform
