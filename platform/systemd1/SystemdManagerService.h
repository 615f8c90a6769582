#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <boost/json/object.hpp>
#include <org.freedesktop.systemd1.Manager_adaptor.h>
#include <ru.zyl.Talvor.StandIn.Systemd1Control_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// systemd's manager as the system service's task manager sees it; no unit ever runs. It lists the
/// configured units and unit files, answers StartUnit and StopUnit with a job, then makes the unit's
/// configured change, and records Reload, the enabling and disabling and Subscribe in their order. A
/// test makes any other unit change through the control interface.
class SystemdManagerService final : public sdbus::AdaptorInterfaces<org::freedesktop::systemd1::Manager_adaptor,
                                                                    ru::zyl::Talvor::StandIn::Systemd1Control_adaptor> {
public:
    static constexpr const char *BusName = "org.freedesktop.systemd1";
    static constexpr const char *ObjectPath = "/org/freedesktop/systemd1";
    /// [{"name": "lw_task.a.b.task_c.service", "activeState": "active", "subState": "running"}, ...]
    static constexpr const char *UnitsKey = "units";
    /// [{"path": "/etc/systemd/system/lw_task.a.b.task_c.service", "state": "enabled"}, ...]
    static constexpr const char *UnitFilesKey = "unitFiles";
    /// {"<unit name, or * for any>": {"StartUnit": {"ActiveState": "active", "MainPID": 42}, "StopUnit": {...}}}:
    /// the properties a unit's job changes; strings go out as s, numbers as u (i when negative), booleans as b.
    static constexpr const char *UnitChangesKey = "unitChanges";

    using UnitRecord = sdbus::Struct<std::string, std::string, std::string, std::string, std::string, std::string,
                                     sdbus::ObjectPath, std::uint32_t, std::string, sdbus::ObjectPath>;
    using UnitFileRecord = sdbus::Struct<std::string, std::string>;
    using ChangeRecord = sdbus::Struct<std::string, std::string, std::string>;

    explicit SystemdManagerService(const StandIn::Host &host);
    ~SystemdManagerService();

    /// The object path of a unit, as systemd names it.
    static std::string unitPath(const std::string &unit);

private:
    void ListUnitsByPatterns(sdbus::Result<std::vector<UnitRecord>> &&result, std::vector<std::string> states,
                             std::vector<std::string> patterns) override;
    void ListUnitFilesByPatterns(sdbus::Result<std::vector<UnitFileRecord>> &&result, std::vector<std::string> states,
                                 std::vector<std::string> patterns) override;
    void StartUnit(sdbus::Result<sdbus::ObjectPath> &&result, std::string name, std::string mode) override;
    void StopUnit(sdbus::Result<sdbus::ObjectPath> &&result, std::string name, std::string mode) override;
    void Reload(sdbus::Result<> &&result) override;
    void EnableUnitFiles(sdbus::Result<bool, std::vector<ChangeRecord>> &&result, std::vector<std::string> files,
                         bool runtime, bool force) override;
    void DisableUnitFiles(sdbus::Result<std::vector<ChangeRecord>> &&result, std::vector<std::string> files,
                          bool runtime) override;
    void Subscribe(sdbus::Result<> &&result) override;
    void EmitUnitPropertiesChanged(const std::string &unit,
                                   const std::map<std::string, sdbus::Variant> &properties) override;

    void job(sdbus::Result<sdbus::ObjectPath> &&result, const std::string &member, const std::string &name,
             const std::string &mode);

    sdbus::IConnection &m_connection;
    StandIn::EventLoop &m_loop;
    StandIn::ScriptedMethods m_methods;
    std::vector<UnitRecord> m_units;
    std::vector<UnitFileRecord> m_unitFiles;
    boost::json::object m_unitChanges;
    std::uint32_t m_lastJob = 0;
};

} // namespace Platform
