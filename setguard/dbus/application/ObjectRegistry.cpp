/*
 * Keeps one bus object per managed application together with the idle timer's watch on it. The
 * constructor and add create objects at paths derived from their ids, and remove undoes both
 * steps. The map owns the objects; the connection, controller and user manager are borrowed and
 * must outlive the registry.
 */
#include "dbus/application/ObjectRegistry.h"

#include "core/ApplicationId.h"
#include "core/Error.h"
#include "core/TimedConnection.h"
#include "dbus/application/DBusInterface.h"

#include <common/DisplayText.h>
#include <common/Log.h>
#include <stdexcept>

namespace Setguard::DBus::Application {

std::string objectPath(const std::string &applicationId)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string path = "/";
    // Unsigned, so that a byte above 0x7f does not turn negative and c >> 4 stays within Hex. For
    // example, "org.app-1" becomes "/org_2eapp_2d1".
    for (const unsigned char c : applicationId) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += Hex[c >> 4];
            path += Hex[c & 0xf];
        }
    }
    return path;
}

ObjectRegistry::ObjectRegistry(Core::TimedConnection &connection, IController &controller, Core::IUserManager &users,
                               const std::vector<std::string> &applicationIds)
    : m_connection(&connection)
    , m_controller(&controller)
    , m_users(&users)
{
    for (const auto &applicationId : applicationIds) {
        // The try sits inside the loop so that the ids after a failing one are still served. A
        // repeated id does not throw: add warns and returns.
        try {
            add(applicationId);
        } catch (const std::exception &e) {
            Common::Log(Common::LogLevel::Warning) << "Not serving application '" << applicationId << "': " << e.what();
        }
    }
}

ObjectRegistry::~ObjectRegistry()
{
    // The objects are destroyed with m_objects after this body, so the timer must let go of them
    // while they still exist.
    for (auto &[id, object] : m_objects)
        m_connection->unwatch(*object);
}

void ObjectRegistry::add(const std::string &applicationId)
{
    // A second object for the same id would claim the same path, so the first one stays as it is.
    if (m_objects.contains(applicationId)) {
        Common::Log(Common::LogLevel::Warning)
            << "Attempting to add an already managed application '" << applicationId << "'";
        return;
    }
    if (!Core::isApplicationId(applicationId))
        throw std::invalid_argument("Invalid application id '" + Common::displayText(applicationId) + "'");
    auto object = std::make_unique<DBusInterface>(m_connection->connection(), objectPath(applicationId), applicationId,
                                                  *m_controller, *m_users, m_connection->callers());
    // Moving the unique_ptr into the map leaves the object's address unchanged, so a later unwatch
    // names the same object that is watched here.
    m_connection->watch(*object);
    m_objects.emplace(applicationId, std::move(object));
}

void ObjectRegistry::remove(const std::string &applicationId)
{
    const auto found = m_objects.find(applicationId);
    if (found == m_objects.end()) {
        Common::Log(Common::LogLevel::Warning)
            << "Attempting to remove an unknown application '" << applicationId << "'";
        return;
    }
    // Must precede the erase, which destroys the object that this line dereferences.
    m_connection->unwatch(*found->second);
    m_objects.erase(found);
}

void ObjectRegistry::emitConfigurationChanged(const std::string &applicationId)
{
    // Unlike remove, which only warns, an unknown id is an error for the caller here.
    const auto found = m_objects.find(applicationId);
    if (found == m_objects.end())
        throw Core::Error(Core::ErrorCode::NotConfigurable,
                          "Try to emit signal for unknown application '" + applicationId + "'");
    found->second->emitConfigurationChanged();
}

} // namespace Setguard::DBus::Application
