#pragma once

#include "core/IConfigManager.h"
#include "core/TimedConnection.h"
#include "dbus/admin/IController.h"
#include "dbus/application/IController.h"
#include "dbus/application/IObjectRegistry.h"
#include "dbus/pkmhooks/IController.h"

#include <functional>
#include <memory>

namespace Setguard::DBus::Admin {
class DBusInterface;
}
namespace Setguard::DBus::PkmHooks {
class DBusInterface;
}

namespace Setguard::Core {

/// Between the daemon's D-Bus objects and the configuration manager: forwards each request with
/// the right initiator and user, and keeps the per-application objects in step with the managed
/// applications.
class Mediator final : public DBus::PkmHooks::IController,
                       public DBus::Admin::IController,
                       public DBus::Application::IController {
public:
    /// Makes the per-application objects for the managed applications, on the connection, each
    /// calling back into the given controller.
    using ObjectRegistryFactory = std::function<std::unique_ptr<DBus::Application::IObjectRegistry>(
        TimedConnection &, DBus::Application::IController &, const std::vector<std::string> &)>;

    /// Serves the administrator's object and the package hooks, then the applications' objects.
    /// Exceptions of building the objects leave the constructor, with everything handed over destroyed.
    Mediator(std::unique_ptr<TimedConnection> connection, std::unique_ptr<IConfigManager> configManager,
             const ObjectRegistryFactory &makeObjectRegistry,
             const std::string &managementAccount = DBus::Admin::DefaultManagementAccount);
    ~Mediator() override;

    /// Serves until the idle timer ends the loop.
    void run();

    void onInstall(const std::string &applicationId) override;
    void onRemove(const std::string &applicationId) override;
    void onUpgrade(const std::string &applicationId) override;

    std::vector<std::string> getApplications() override;
    Types::Managed::Config getConfiguration(const std::string &applicationId, const int &userId) override;
    void changeConfiguration(const std::string &applicationId, const int &userId, Types::Initiator initiator,
                             Types::Mini::Config configuration) override;

    void changeConfiguration(const std::string &applicationId, std::optional<uid_t> user,
                             Types::Mini::Config configuration) override;
    Types::Mini::Config getConfiguration(const std::string &applicationId, std::optional<uid_t> user) override;

private:
    std::unique_ptr<TimedConnection> m_connection;
    std::unique_ptr<IConfigManager> m_configManager;
    std::unique_ptr<DBus::Admin::DBusInterface> m_admin;
    std::unique_ptr<DBus::PkmHooks::DBusInterface> m_hooks;
    std::unique_ptr<DBus::Application::IObjectRegistry> m_applications;
};

} // namespace Setguard::Core
