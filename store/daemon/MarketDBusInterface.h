#pragma once

#include "DBusNameWatcher.h"
#include "MarketTypes.h"
#include "Outbox.h"

#include <memory>
#include <optional>
#include <sys/types.h>
#include <ru.zyl.Market_adaptor.h>

namespace Common {
class DBusClient;
}

namespace Core {
class Controller;
}

namespace Daemon::Market {

/// "ru.zyl.Market": queues the caller's installs and removals on the controller, tells it their
/// status changes alone, and re-emits the package manager's package signals to everyone.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::Market_adaptor> {
public:
    /// The store application: the one caller that may install, remove and start packages.
    static constexpr const char *FrontEndApplicationId = "com.vinta.vintastore";

    DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller);
    /// Operations that change status afterwards are still stored when they finish, but signal
    /// nothing: their callbacks outlive this object.
    ~DBusInterface();

    /// Sends the status change to the operation's initiator; callable from any thread.
    void onOperationStatusChanged(const Core::Operation &operation);

private:
    /// What the operations' callbacks hold: it stays valid after the store object is gone.
    struct StatusRoute;

    DBusOperation Install(const std::string &packagePath) override;
    DBusOperation Remove(const std::string &packageID) override;
    std::map<std::string, sdbus::Variant> GetAllProperties() override;
    void Start(const std::string &packageID) override;
    void Restart(const std::string &packageID) override;

    void emitPackageInstalled(const PackageRecord &record);
    void emitPackageUpgraded(const PackageRecord &record);
    void emitPackageRemoved(const std::string &packageId);

    Common::DBusClient identifyCaller();
    /// Whose lines the call being handled causes.
    std::optional<uid_t> callerUser() const;
    Common::DBusClient watched(Common::DBusClient initiator);
    /// Throws AccessDenied unless the caller is the store front end or, where `itself` is set, the
    /// application of the package it names.
    Common::DBusClient admitCaller(const char *method, const std::string &packageId, bool itself);
    void checkPackageExists(const std::string &packageId);
    std::vector<DBusPackage> packages();
    std::string architecture();
    std::string osVersion();
    DBusOperation enqueue(Core::Operation operation, const Common::DBusClient &initiator);
    void sendStatus(const Core::Operation &operation);

    Core::Controller &m_controller;
    DBusNameWatcher m_nameWatcher;
    Core::Outbox m_outbox;
    std::shared_ptr<StatusRoute> m_route;
};

} // namespace Daemon::Market
