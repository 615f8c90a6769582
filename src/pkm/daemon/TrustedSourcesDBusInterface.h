#pragma once

#include "AsyncTaskProcessor.h"

#include "foundation/IUserManager.h"
#include "trustedsources/Controller.h"
#include "trustedsources/IDatabase.h"
#include "trustedsources/IPrompter.h"
#include "trustedsources/SourceWireForm.h"

#include <ru.zyl.PKM.TrustedSources_adaptor.h>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Daemon::TrustedSources {

/// The object "/ru/zyl/PKM/TrustedSources": the trusted-sources controller on the system bus.
/// Callers are checked on the bus thread; methods then run one at a time on a worker of the
/// object's own, so that package operations, which call this object over the bus while they hold
/// the package worker, are served meanwhile. Properties are read and written on the bus thread.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::TrustedSources_adaptor> {
public:
    /// Over the daemon's process-wide store, prompter and user manager.
    DBusInterface(sdbus::IConnection &connection, std::string objectPath);
    /// The three services must outlive the object.
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, Core::TrustedSources::IDatabase &database,
                  Core::TrustedSources::IPrompter &prompter, Common::IUserManager &userManager);
    DBusInterface(const DBusInterface &) = delete;
    DBusInterface &operator=(const DBusInterface &) = delete;
    /// Stops answering: a running request finishes, queued ones are dropped unanswered.
    ~DBusInterface();

    /// For package operations that must reach the trusted sources before the bus is served.
    Core::TrustedSources::Controller &controller() { return m_controller; }

    /// The unique name of the daemon's own client connection, through which its package operations
    /// call this object: a caller known to be this process, checked with its own credentials
    /// rather than asking the bus who it is. Set before the bus is served.
    void setOwnClient(std::string uniqueName) { m_ownClient = std::move(uniqueName); }

private:
    using Parameters = std::map<std::string, sdbus::Variant>;
    using WireSource = Core::TrustedSources::WireSource;

    /// Who may call an operation.
    enum class Callers { Root, AdministratorsOrRoot };

    void AddSource(sdbus::Result<> &&result, WireSource source, Parameters parameters) override;
    void RemoveSource(sdbus::Result<> &&result, std::string sourceKeyID, Parameters parameters) override;
    void GetSourceList(sdbus::Result<std::vector<WireSource>> &&result) override;
    void BindPackageToSource(sdbus::Result<> &&result, std::string packageID, std::string sourceKeyID) override;
    void UnbindPackageFromSource(sdbus::Result<> &&result, std::string packageID) override;
    bool MissingSourceAllowed() override;
    void MissingSourceAllowed(const bool &value) override;
    bool WebPwaSourceAllowed() override;
    void WebPwaSourceAllowed(const bool &value) override;

    /// Common::Error UnauthorizedAccess unless the caller of the message being processed is admitted.
    void checkCapability(Callers callers);
    /// Checks the caller, then queues `work`, which answers through the pending reply; a refused
    /// caller is answered at once and nothing is queued.
    template <typename... Results, typename Work>
    void queue(Callers callers, sdbus::Result<Results...> &&result, Work &&work);
    /// Whose lines the call being handled causes.
    std::optional<uid_t> callerUser() const;
    template <typename... Results, typename Work>
    void queue(sdbus::Result<Results...> &&result, Work &&work);
    template <typename Read>
    bool readProperty(Read &&read);
    template <typename Write>
    void writeProperty(Write &&write);
    void subscribeToControllerEvents();
    void emitFlagChanged(const char *property);
    template <typename Emit>
    void emitGuarded(Emit &&emit);

    std::string m_ownClient;
    Core::TrustedSources::Controller m_controller;
    // After the controller, so that it stops, finishing its running request, before the controller
    // goes.
    AsyncTaskProcessor m_tasks;
};

} // namespace Daemon::TrustedSources
