#pragma once

#include <ru.zyl.PKM.Hooks_adaptor.h>

namespace Caller {
struct Identity;
class SdbusCallers;
} // namespace Caller

namespace Core {
class Controller;
}

namespace Daemon::PKM::Hooks {

/// The package manager's removal hook: a removed application's finished store operations go from
/// every user's home.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Hooks_adaptor> {
public:
    /// `callers` are the connection's.
    DBusInterface(sdbus::IConnection &connection, sdbus::ObjectPath path, Core::Controller &controller,
                  Caller::SdbusCallers &callers);
    ~DBusInterface();

private:
    void OnRemove(sdbus::Result<> &&result, std::string packageId) override;

    Core::Controller &m_controller;
    Caller::SdbusCallers &m_callers;
};

} // namespace Daemon::PKM::Hooks
