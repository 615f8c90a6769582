/*
 * Exports a task invoker object and, on demand, one session object for each task type. The two
 * task lists are read from the configuration once, in the constructor, and copied into every
 * session. RegisterInvoker creates or finds the session and returns its path with the lists, after
 * which the client calls Start on that path. Start launches nothing: it hands its arguments,
 * turned into JSON, to the scripting helper and answers a number.
 */
#include "launchwright-system/TaskInvokerService.h"

#include "launchwright-system/ProgramMethods.h"

#include <boost/json/value.hpp>

namespace Platform {
namespace {

using StandIn::SettingsError;

// A missing key means no tasks, while a wrong shape throws SettingsError. The constructor calls
// this in its initializer list, so a bad configuration stops the service before it is exported.
std::vector<AvailableTask> configuredAvailable(const StandIn::Settings &settings)
{
    std::vector<AvailableTask> tasks;
    const auto *value = settings.find(TaskInvokerService::AvailableTasksKey);
    if (!value)
        return tasks;
    const auto *list = value->if_array();
    if (!list)
        throw SettingsError(std::string(TaskInvokerService::AvailableTasksKey) + " must be a list of task ids");
    for (const auto &id : *list) {
        if (!id.is_string())
            throw SettingsError(std::string(TaskInvokerService::AvailableTasksKey) + ": a task id must be a string");
        // Each id is paired with empty "Permissions" and "Conditions" lists, so a reader of the
        // properties finds both keys with the type of a string list.
        tasks.emplace_back(std::string(id.as_string()),
                           std::map<std::string, sdbus::Variant>{{"Permissions", std::vector<std::string>{}},
                                                                 {"Conditions", std::vector<std::string>{}}});
    }
    return tasks;
}

std::vector<ActiveTask> configuredActive(const StandIn::Settings &settings)
{
    const std::string where = std::string(TaskInvokerService::ActiveTasksKey) + ": ";
    std::vector<ActiveTask> tasks;
    const auto *value = settings.find(TaskInvokerService::ActiveTasksKey);
    if (!value)
        return tasks;
    const auto *list = value->if_array();
    if (!list)
        throw SettingsError(where + "must be a list");
    for (const auto &entry : *list) {
        const auto *task = entry.if_object();
        const auto *id = task ? task->if_contains("id") : nullptr;
        const auto *pid = task ? task->if_contains("pid") : nullptr;
        // The size check refuses extra keys, so a misspelt addition is reported instead of
        // ignored. A pid written as 12.0 is refused too, because it parses as a double.
        if (!id || !id->is_string() || !pid || !pid->is_int64() || task->size() != 2)
            throw SettingsError(where + "a task must be {\"id\": text, \"pid\": number}");
        tasks.emplace_back(std::string(id->as_string()), static_cast<std::int32_t>(pid->as_int64()),
                           std::map<std::string, sdbus::Variant>{});
    }
    return tasks;
}

// Turns a D-Bus dictionary into a JSON object for the call's arguments, keeping strings, 32-bit
// integers and string lists as values.
boost::json::value jsonOf(const std::map<std::string, sdbus::Variant> &map)
{
    boost::json::object object;
    for (const auto &[key, value] : map) {
        // The signature is checked before get(), which throws when the requested type does not
        // match the contents. A type not handled below is described instead: a boolean becomes
        // {"signature": "b"}.
        const auto type = value.peekValueType();
        if (type == "s")
            object[key] = value.get<std::string>();
        else if (type == "i")
            object[key] = value.get<std::int32_t>();
        else if (type == "as") {
            boost::json::array items;
            for (const auto &item : value.get<std::vector<std::string>>())
                items.emplace_back(item);
            object[key] = std::move(items);
        } else
            object[key] = boost::json::object{{"signature", type}};
    }
    return object;
}

} // namespace

TaskInvokerSessionService::TaskInvokerSessionService(const StandIn::Host &host, const std::string &path,
                                                     std::vector<AvailableTask> available,
                                                     std::vector<ActiveTask> active)
    : AdaptorInterfaces(host.connection, path)
    , m_methods(getObject(), INTERFACE_NAME, host, launchwrightMethods())
    , m_available(std::move(available))
    , m_active(std::move(active))
{
    // The lists are already in place here, so a property read right after the export finds them.
    registerAdaptor();
}

TaskInvokerSessionService::~TaskInvokerSessionService()
{
    // Withdrawn first, because the property getters and Start use members that are destroyed next.
    unregisterAdaptor();
}

void TaskInvokerSessionService::Start(sdbus::Result<std::int32_t> &&result, std::string fullTaskId,
                                      std::map<std::string, sdbus::Variant> startupInfo,
                                      std::map<std::string, sdbus::Variant> hints)
{
    // The record arguments keep the order of the D-Bus call: task id, startup information, hints.
    m_methods.serve(std::move(result), "Start", {boost::json::value(fullTaskId), jsonOf(startupInfo), jsonOf(hints)},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr<std::int32_t>(0)); });
}

TaskInvokerService::TaskInvokerService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_host(host)
    , m_methods(getObject(), INTERFACE_NAME, host, launchwrightMethods())
    , m_available(configuredAvailable(host.settings))
    , m_active(configuredActive(host.settings))
{
    // Both lists have been parsed by now, so a SettingsError leaves nothing exported.
    registerAdaptor();
}

TaskInvokerService::~TaskInvokerService()
{
    // No new registration can arrive after this; destroying m_sessions then withdraws each session
    // through its own destructor.
    unregisterAdaptor();
}

void TaskInvokerService::RegisterInvoker(
    sdbus::Result<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>> &&result, std::string taskType)
{
    // The task type is captured by value, so the callback does not depend on this call's
    // parameter.
    m_methods.serve(std::move(result), "RegisterInvoker", {boost::json::value(taskType)},
                    [this, taskType](const StandIn::Behaviour &) {
                        const std::string path = SessionPathPrefix + taskType;
                        // The lookup must come first: emplace would evaluate make_unique even for
                        // a known type, exporting a second object on the same path.
                        if (!m_sessions.count(taskType))
                            m_sessions.emplace(taskType, std::make_unique<TaskInvokerSessionService>(
                                                             m_host, path, m_available, m_active));
                        // These are the same lists the session returns from its property getters,
                        // so the reply and a later property read agree.
                        std::map<std::string, sdbus::Variant> properties{{"ActiveTasks", sdbus::Variant(m_active)},
                                                                         {"AvailableTasks", sdbus::Variant(m_available)}};
                        return std::tuple(sdbus::ObjectPath(path), properties);
                    });
}

} // namespace Platform
