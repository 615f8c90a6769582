#pragma once

#include <caller/SdbusCallers.h>

#include "core/IObservable.h"
#include "dbus/admin/IController.h"

#include "ru.zyl.Setguard.Admin1_adaptor.h"

#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Setguard::DBus::Admin {

/// The administrator's object: lists the managed applications, describes an application's settings
/// for a user and changes them as the administrator. Only root and the device-management account
/// may call it.
class DBusInterface final : public sdbus::AdaptorInterfaces<ru::zyl::Setguard::Admin1_adaptor>,
                            public Core::IObservable {
public:
    DBusInterface(sdbus::IConnection &connection, std::string objectPath, IController &controller,
                  Caller::SdbusCallers &callers, std::string managementAccount = DefaultManagementAccount);
    ~DBusInterface() override;

private:
    std::vector<std::string> GetApplications() override;
    std::map<std::string, sdbus::Variant> GetConfiguration(const std::string &applicationId,
                                                           const int32_t &userId) override;
    void ChangeConfiguration(const std::string &applicationId, const int32_t &userId,
                             const std::map<std::string, sdbus::Variant> &configuration) override;

    /// Refuses any caller but root and the management account; the uid of the admitted one.
    uid_t admitCaller();

    IController *m_controller;
    Caller::SdbusCallers *m_callers;
    std::string m_managementAccount;
};

} // namespace Setguard::DBus::Admin
