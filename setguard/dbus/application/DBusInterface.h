#pragma once

#include "core/IObservable.h"
#include "dbus/application/IController.h"

#include "ru.zyl.Setguard.Application1_adaptor.h"

#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Setguard::DBus::Application {

/// One managed application's object: its values for the current user, changed as that user.
/// Anyone may call it.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::Setguard::Application1_adaptor>,
                            public Core::IObservable {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, std::string applicationId,
                  IController &controller);
    ~DBusInterface() override;

private:
    std::map<std::string, sdbus::Variant> GetConfiguration() override;
    void ChangeConfiguration(const std::map<std::string, sdbus::Variant> &configuration) override;

    IController *m_controller;
    std::string m_applicationId;
};

} // namespace Setguard::DBus::Application
