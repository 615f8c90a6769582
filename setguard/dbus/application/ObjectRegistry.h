#pragma once

#include "dbus/application/IController.h"
#include "dbus/application/IObjectRegistry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Setguard::Core {
class IUserManager;
class TimedConnection;
} // namespace Setguard::Core

namespace Setguard::DBus::Application {

class DBusInterface;

/// The object path of an application: "/" and the id, every byte outside [A-Za-z0-9_] written as
/// "_" and two lower-case hex digits ("." as "_2e").
std::string objectPath(const std::string &applicationId);

/// The managed applications' objects on the daemon's connection, each watched by the idle timer and
/// answering only root and the current user of `users`.
class ObjectRegistry final : public IObjectRegistry {
public:
    /// Serves the listed applications; one whose object cannot be made is left out with a warning,
    /// so one bad entry does not keep the daemon from starting.
    ObjectRegistry(Core::TimedConnection &connection, IController &controller, Core::IUserManager &users,
                   const std::vector<std::string> &applicationIds);
    ~ObjectRegistry() override;

    /// Throws when the id is not an application id or its object cannot be made.
    void add(const std::string &applicationId) override;
    void remove(const std::string &applicationId) override;
    void emitConfigurationChanged(const std::string &applicationId) override;

    bool contains(const std::string &applicationId) const { return m_objects.contains(applicationId); }

private:
    Core::TimedConnection *m_connection;
    IController *m_controller;
    Core::IUserManager *m_users;
    std::map<std::string, std::unique_ptr<DBusInterface>> m_objects;
};

} // namespace Setguard::DBus::Application
