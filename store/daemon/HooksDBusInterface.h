#pragma once

#include <ru.zyl.PKM.Hooks_adaptor.h>

namespace Core {
class Controller;
}

namespace Daemon::PKM::Hooks {

/// The package manager's removal hook: a removed application's finished store operations go from
/// every user's home.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Hooks_adaptor> {
public:
    DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller);
    ~DBusInterface();

private:
    void OnRemove(const std::string &packageId) override;
    /// Throws AccessDenied unless the call comes from root's package manager process.
    void admitPackageManager(const std::string &packageId);

    Core::Controller &m_controller;
};

} // namespace Daemon::PKM::Hooks
