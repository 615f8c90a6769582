#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <memory>
#include <ru.zyl.Launchwright.TaskInvoker1_adaptor.h>
#include <ru.zyl.Launchwright.TaskInvokerSession1_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

using AvailableTask = sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>>;
using ActiveTask = sdbus::Struct<std::string, std::int32_t, std::map<std::string, sdbus::Variant>>;

/// One task type's session: lists the tasks of the configuration and records every Start, which
/// answers the scripted process id (0 unless scripted).
class TaskInvokerSessionService final
    : public sdbus::AdaptorInterfaces<ru::zyl::Launchwright::TaskInvokerSession1_adaptor> {
public:
    TaskInvokerSessionService(const StandIn::Host &host, const std::string &path,
                              std::vector<AvailableTask> available, std::vector<ActiveTask> active);
    ~TaskInvokerSessionService();

    std::vector<AvailableTask> AvailableTasks() override { return m_available; }
    std::vector<ActiveTask> ActiveTasks() override { return m_active; }

private:
    void Start(sdbus::Result<std::int32_t> &&result, std::string fullTaskId,
               std::map<std::string, sdbus::Variant> startupInfo, std::map<std::string, sdbus::Variant> hints) override;

    StandIn::ScriptedMethods m_methods;
    std::vector<AvailableTask> m_available;
    std::vector<ActiveTask> m_active;
};

/// The task invoker registry: the first RegisterInvoker of a task type exports its session; every
/// registration of that type gets the same one.
class TaskInvokerService final : public sdbus::AdaptorInterfaces<ru::zyl::Launchwright::TaskInvoker1_adaptor> {
public:
    static constexpr const char *ObjectPath = "/ru/zyl/Launchwright/TaskInvoker1";
    static constexpr const char *SessionPathPrefix = "/ru/zyl/Launchwright/TaskInvokerSessions/";
    /// Configuration keys: full task ids that are declared, and {"id", "pid"} of those that run.
    static constexpr const char *AvailableTasksKey = "availableTasks";
    static constexpr const char *ActiveTasksKey = "activeTasks";

    explicit TaskInvokerService(const StandIn::Host &host);
    ~TaskInvokerService();

private:
    void RegisterInvoker(sdbus::Result<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>> &&result,
                         std::string taskType) override;

    StandIn::Host m_host; // the references it holds outlive the service; the Host itself does not
    StandIn::ScriptedMethods m_methods;
    std::vector<AvailableTask> m_available;
    std::vector<ActiveTask> m_active;
    std::map<std::string, std::unique_ptr<TaskInvokerSessionService>> m_sessions;
};

} // namespace Platform
