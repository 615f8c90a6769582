#pragma once

#include "AsyncTaskProcessor.h"
#include "OperationParameters.h"

#include "foundation/Error.h"
#include "controller/Controller.h"
#include "controller/Notifier.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <filesystem>
#include <optional>
#include <ru.zyl.PKM_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Daemon::PKM {

/// The package manager's front door "ru.zyl.PKM": installs and removals are checked against the
/// caller on the bus thread and run on the package worker, which answers them; queries are
/// answered at once. The controller's installed, upgraded and removed events go out as signals.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM_adaptor> {
public:
    /// The store daemon, which may install for its users.
    static constexpr const char *StoreDaemonExecutable = "/usr/bin/ruviviri-daemon";

    /// How a caller was admitted: as root or administrator, or only as the store daemon.
    enum class Caller { Privileged, StoreDaemon };

    /// The task processor and the controller must outlive the object; package files are copied
    /// into `packageCopyDirectory` before they are read.
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, AsyncTaskProcessor &tasks,
                  Core::PKM::Controller &controller, Core::PKM::Notifier notifier,
                  std::filesystem::path packageCopyDirectory,
                  std::string storeDaemonExecutable = StoreDaemonExecutable);
    DBusInterface(const DBusInterface &) = delete;
    DBusInterface &operator=(const DBusInterface &) = delete;
    ~DBusInterface();

    /// Failures found before an install of an admitted caller reaches the controller, with the
    /// package path.
    boost::signals2::signal<void(const std::string &, const Common::Error &)> installFailed;
    /// Failures found before a removal of an admitted caller reaches the controller, with the
    /// package id.
    boost::signals2::signal<void(const std::string &, const Common::Error &)> removeFailed;

private:
    void Install(sdbus::Result<> &&result, std::string packagePath, OperationOptions options) override;
    void Remove(sdbus::Result<> &&result, std::string packageId, OperationOptions options) override;
    std::map<std::string, std::string> GetPackage(const std::string &packageId) override;
    std::vector<std::map<std::string, std::string>> GetPackageList() override;
    bool CheckPackageHasPendingUpgrade(const std::string &packageId) override;

    /// Throws Common::Error UnauthorizedAccess for a caller that may not do the operation.
    Caller checkCallerAccess(bool storeDaemonAllowed) const;
    Core::PKM::Parameters admitInstall(const OperationOptions &options);
    /// The operation's parameters; the option names that it ignores are logged, a few lines per
    /// caller and minute.
    Core::PKM::Parameters operationParameters(const char *method, const OperationOptions &options);
    void install(const sdbus::Result<> &result, const std::string &packagePath,
                 const Core::PKM::Parameters &parameters);
    void remove(const sdbus::Result<> &result, const std::string &packageId, const Core::PKM::Parameters &parameters);
    void failInstall(const sdbus::Result<> &result, const std::string &packagePath, const Common::Error &error,
                     bool notify);
    /// Answers a refused call of `failed`'s method on `subject` (a package path or id) with the
    /// error. The refusal is logged and goes to the security events (through `failed`) only as often
    /// as the caller's lines are let through: no caller fills either by calling.
    void refuse(const sdbus::Result<> &result, const char *method, const std::string &subject,
                const Common::Error &error,
                boost::signals2::signal<void(const std::string &, const Common::Error &)> &failed);
    /// Whose lines the call being handled causes.
    std::optional<uid_t> callerUser() const;
    void subscribeToControllerEvents();

    AsyncTaskProcessor &m_tasks;
    Core::PKM::Controller &m_controller;
    Core::PKM::Notifier m_notifier;
    std::filesystem::path m_packageCopyDirectory;
    std::string m_storeDaemonExecutable;
    std::vector<boost::signals2::scoped_connection> m_controllerEvents;
};

} // namespace Daemon::PKM
