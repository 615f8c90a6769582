#pragma once

#include "core/IObservable.h"
#include "core/IUserManager.h"
#include "dbus/application/IController.h"

#include "ru.zyl.Setguard.Application1_adaptor.h"

#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Setguard::DBus::Application {

/// One managed application's object: its values for the current user, changed as that user.
/// Only that user's processes (the application, a settings screen) and root may call it.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::Setguard::Application1_adaptor>,
                            public Core::IObservable {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                  IController &controller, Core::IUserManager &users);
    ~DBusInterface() override;

private:
    std::map<std::string, sdbus::Variant> GetConfiguration() override;
    void ChangeConfiguration(const std::map<std::string, sdbus::Variant> &configuration) override;

    IController *m_controller;
    Core::IUserManager *m_users;
    std::string m_applicationId;
};

} // namespace Setguard::DBus::Application
