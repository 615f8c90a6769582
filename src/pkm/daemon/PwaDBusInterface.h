#pragma once

#include "AsyncTaskProcessor.h"

#include "foundation/Error.h"
#include "controller/Controller.h"
#include "controller/Notifier.h"
#include "package/PackageDeveloper.h"

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <ru.zyl.PKM.PWA_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace Daemon::PKM::PWA {

/// The package id of a web application: the browser's application id, a dot and the name.
std::string pwaPackageId(const std::string &appname);

/// The web-application interface "ru.zyl.PKM.PWA": the system browser installs web applications,
/// and a running web application upgrades itself. Callers are named on the bus thread by their
/// application id; the packages are built and handed to the controller on the package worker,
/// which answers. The files a request names are looked at and read with the caller's rights only.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::PWA_adaptor> {
public:
    /// The task processor and the controller must outlive the object and every task it queued.
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, AsyncTaskProcessor &tasks,
                  Core::PKM::Controller &controller, Core::PKM::Notifier notifier);
    DBusInterface(const DBusInterface &) = delete;
    DBusInterface &operator=(const DBusInterface &) = delete;
    ~DBusInterface();

    /// An install that failed before it reached the controller, with the package id.
    boost::signals2::signal<void(const std::string &, const Common::Error &)> installFailed;
    /// An upgrade that failed before it reached the controller, with the package id and the new
    /// version ("(unknown)" until it is known).
    boost::signals2::signal<void(const std::string &, const std::string &, const Common::Error &)> prepareUpgradeFailed;

private:
    using OptionalValue = sdbus::Struct<bool, std::string>;

    /// What a request says of its web application, and whose rights its files are read with.
    struct Description {
        std::string scopeUrl;
        std::string name;
        std::vector<std::string> permissions;
        std::optional<std::string> splashScreenColor;
        std::optional<std::string> orientation;
        std::optional<std::string> iconMode;
        std::string dataDirectoryPath;
        std::vector<std::string> iconPaths;
        uint32_t callerUid = 0;
    };

    /// The process that sent the message being processed.
    struct Caller {
        std::string applicationId;
        uint32_t uid = 0;
    };

    void Install(sdbus::Result<> &&result, std::string scopeUrl, std::string appname, std::string name,
                 std::vector<std::string> permissions, OptionalValue splashScreenColor, OptionalValue orientation,
                 OptionalValue iconMode, std::string dataDirectoryPath, std::vector<std::string> iconPaths) override;
    void Upgrade(sdbus::Result<> &&result, std::string scopeUrl, std::string name, std::vector<std::string> permissions,
                 OptionalValue splashScreenColor, OptionalValue orientation, OptionalValue iconMode,
                 std::string dataDirectoryPath, std::vector<std::string> iconPaths) override;
    bool CheckInstalled(const std::string &appname) override;

    static Description describe(std::string scopeUrl, std::string name, std::vector<std::string> permissions,
                                const OptionalValue &splashScreenColor, const OptionalValue &orientation,
                                const OptionalValue &iconMode, std::string dataDirectoryPath,
                                std::vector<std::string> iconPaths, uint32_t callerUid);
    /// Names the caller on the bus thread and queues the work that `admit` makes for it; a caller
    /// that is refused or cannot be named is answered at once and nothing is queued.
    template <typename Admit>
    void queueAdmitted(sdbus::Result<> &&result, Admit &&admit);
    /// Throws Common::Error UnauthorizedAccess when the caller's application cannot be named.
    Caller identifyCaller() const;
    void install(const sdbus::Result<> &result, const std::string &packageId, const std::string &appname,
                 const Description &description);
    void upgrade(const sdbus::Result<> &result, const std::string &packageId, const Description &description);
    std::shared_ptr<Core::PKM::Package> prepareInstall(const std::string &packageId, const std::string &appname,
                                                       const Description &description) const;
    std::shared_ptr<Core::PKM::Package> prepareUpgrade(const std::string &packageId, const Description &description,
                                                       std::string &version) const;
    /// Checks the arguments and the files they name, and builds the package; throws Common::Error.
    std::shared_ptr<Core::PKM::Package> buildPackage(const Description &description, const std::string &appname,
                                                     const std::string &version,
                                                     const Core::PKM::PackageDeveloper &developer) const;
    void requireBrowser() const;
    bool isInstalledWebApplication(const std::string &packageId) const;
    /// Prepares the package, hands it to the controller and answers the call from the outcome.
    template <typename Prepare, typename ReportFailure, typename Operation>
    void runTask(const sdbus::Result<> &result, Prepare &&prepare, ReportFailure &&reportFailure,
                 Operation &&operation);

    AsyncTaskProcessor &m_tasks;
    Core::PKM::Controller &m_controller;
    Core::PKM::Notifier m_notifier;
};

} // namespace Daemon::PKM::PWA
