#pragma once

#include "core/IObservable.h"
#include "core/IUserManager.h"
#include "dbus/application/IController.h"

#include "ru.zyl.Setguard.Application1_adaptor.h"

#include <caller/SdbusCallers.h>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Setguard::DBus::Application {

/// One managed application's object: its values for the current user, changed as that user.
/// Only root, the application itself and the privileged programs (a settings screen) of that user
/// may call it; its calls are answered once the caller seam has told who calls.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::Setguard::Application1_adaptor>,
                            public Core::IObservable {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                  IController &controller, Core::IUserManager &users, Caller::SdbusCallers &callers);
    ~DBusInterface() override;

private:
    void GetConfiguration(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result) override;
    void ChangeConfiguration(sdbus::Result<> &&result, std::map<std::string, sdbus::Variant> configuration) override;
    /// Runs `work` with the admitted user (none for root) once the caller of the call being
    /// handled is identified; a refused caller gets AccessDenied.
    template <typename... Results, typename Work>
    void whenAdmitted(sdbus::Result<Results...> &&result, Work work);

    IController *m_controller;
    Core::IUserManager *m_users;
    Caller::SdbusCallers *m_callers;
    std::string m_applicationId;
};

} // namespace Setguard::DBus::Application
