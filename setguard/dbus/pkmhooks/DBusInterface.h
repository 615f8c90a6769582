#pragma once

#include "core/IObservable.h"
#include "dbus/pkmhooks/IController.h"

#include "ru.zyl.PKM.Hooks_adaptor.h"

#include <caller/SdbusCallers.h>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Setguard::DBus::PkmHooks {

/// The package manager's calls after a package operation. Only root may call; the daemon's own
/// failures are logged and the call is answered normally.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::PKM::Hooks_adaptor>, public Core::IObservable {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, IController &controller,
                  Caller::SdbusCallers &callers);
    ~DBusInterface() override;

private:
    void OnInstall(const std::map<std::string, sdbus::Variant> &applicationData) override;
    void OnUpgrade(const std::map<std::string, sdbus::Variant> &applicationData) override;
    void OnRemove(const std::string &applicationID) override;

    template <typename Work>
    void handleHook(Work &&work);

    IController *m_controller;
    Caller::SdbusCallers *m_callers;
};

} // namespace Setguard::DBus::PkmHooks
