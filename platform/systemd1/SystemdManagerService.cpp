/*
 * Answers the systemd manager's D-Bus methods from lists and changes given in the settings. The
 * constructor parses and checks those settings before it registers the object, so a malformed
 * entry stops construction before a client can call. Each method hands its arguments, as JSON, to
 * m_methods.serve, in most cases with a function that builds the reply values. StartUnit and
 * StopUnit share job(), which also schedules the unit's configured property change on the event
 * loop. That change goes out only as a signal: the configured units and unit files stay as they
 * were read.
 */
#include "systemd1/SystemdManagerService.h"

#include "standin/DBusJson.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <fnmatch.h>
#include <systemd/sd-bus.h>

namespace Platform {
namespace {

using StandIn::SettingsError;
namespace json = boost::json;

const std::string PropertiesInterface = "org.freedesktop.DBus.Properties";
const std::string UnitInterface = "org.freedesktop.systemd1.Unit";

// Reads one string field. A missing key gives an empty string when required is false, but a key
// that is present with another type throws in either case. The where prefix puts the setting's
// name at the front of the error.
std::string text(const json::object &entry, const char *key, const std::string &where, bool required = true)
{
    const auto *value = entry.if_contains(key);
    if (!value && !required)
        return {};
    if (!value || !value->is_string())
        throw SettingsError(where + "'" + key + "' must be a string");
    return std::string(value->as_string());
}

const json::array &listOf(const StandIn::Settings &settings, const char *key)
{
    // The function returns a reference, so an absent key needs an empty list that outlives the
    // call.
    static const json::array none;
    const auto *value = settings.find(key);
    if (!value)
        return none;
    if (!value->is_array())
        throw SettingsError(std::string(key) + " must be a list");
    return value->get_array();
}

const json::object &objectOf(const json::value &value, const std::string &where)
{
    if (!value.is_object())
        throw SettingsError(where + "an entry must be an object");
    return value.get_object();
}

// Builds the records that ListUnitsByPatterns filters. An entry must have name, activeState and
// subState; description may be left out and becomes empty.
std::vector<SystemdManagerService::UnitRecord> configuredUnits(const StandIn::Settings &settings)
{
    const std::string where = std::string(SystemdManagerService::UnitsKey) + ": ";
    std::vector<SystemdManagerService::UnitRecord> units;
    for (const auto &value : listOf(settings, SystemdManagerService::UnitsKey)) {
        const auto &entry = objectOf(value, where);
        const std::string name = text(entry, "name", where);
        // The order is fixed by the D-Bus record: name, description, load state, active state, sub
        // state, followed unit, object path, then job id, type and path. The filters read these
        // fields by index, so they depend on it too. Job id 0 with the path "/" says that no job
        // is queued.
        units.emplace_back(name, text(entry, "description", where, false), "loaded", text(entry, "activeState", where),
                           text(entry, "subState", where), "", sdbus::ObjectPath(SystemdManagerService::unitPath(name)),
                           0u, "", sdbus::ObjectPath("/"));
    }
    return units;
}

std::vector<SystemdManagerService::UnitFileRecord> configuredUnitFiles(const StandIn::Settings &settings)
{
    const std::string where = std::string(SystemdManagerService::UnitFilesKey) + ": ";
    std::vector<SystemdManagerService::UnitFileRecord> files;
    for (const auto &value : listOf(settings, SystemdManagerService::UnitFilesKey)) {
        const auto &entry = objectOf(value, where);
        files.emplace_back(text(entry, "path", where), text(entry, "state", where));
    }
    return files;
}

// Only the outer object is checked here; the constructor checks the levels below it.
json::object configuredChanges(const StandIn::Settings &settings)
{
    const auto *value = settings.find(SystemdManagerService::UnitChangesKey);
    if (!value)
        return {};
    if (!value->is_object())
        throw SettingsError(std::string(SystemdManagerService::UnitChangesKey) + " must be an object");
    return value->get_object();
}

// Chooses a D-Bus type for each JSON value, since JSON has no signed and unsigned types of its
// own: "active" becomes a string, 42 a uint32 and -1 an int32. Lists, objects and null throw.
std::map<std::string, sdbus::Variant> variantsOf(const json::object &properties, const std::string &where)
{
    std::map<std::string, sdbus::Variant> variants;
    for (const auto &[key, value] : properties) {
        if (value.is_string())
            variants.emplace(key, sdbus::Variant(std::string(value.as_string())));
        else if (value.is_bool())
            variants.emplace(key, sdbus::Variant(value.as_bool()));
        else if (value.is_int64() && value.as_int64() < 0)
            variants.emplace(key, sdbus::Variant(static_cast<std::int32_t>(value.as_int64())));
        else if (value.is_number())
            variants.emplace(key, sdbus::Variant(value.to_number<std::uint32_t>()));
        else
            throw SettingsError(where + "'" + std::string(key) + "' must be a string, number or boolean");
    }
    return variants;
}

// An empty pattern list accepts every name, otherwise one match is enough. The patterns are shell
// globs, so "lw_task.*" matches "lw_task.a.b.task_c.service".
bool matchesAny(const std::vector<std::string> &patterns, const std::string &name)
{
    return patterns.empty() || std::any_of(patterns.cbegin(), patterns.cend(), [&](const std::string &pattern) {
               return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
           });
}

// An empty list means no filter and accepts every state; otherwise the state must be equal to one
// of the entries.
bool contains(const std::vector<std::string> &states, const std::string &state)
{
    return states.empty() || std::find(states.cbegin(), states.cend(), state) != states.cend();
}

json::array textsOf(const std::vector<std::string> &texts)
{
    json::array items;
    for (const auto &item : texts)
        items.emplace_back(item);
    return items;
}

} // namespace

// The base class is built first because m_methods needs getObject(). The table names the methods
// that serve() is called with, so a new method needs an entry here as well as its override.
SystemdManagerService::SystemdManagerService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_connection(host.connection)
    , m_loop(host.loop)
    , m_methods(getObject(), org::freedesktop::systemd1::Manager_adaptor::INTERFACE_NAME, host,
                {{"ListUnitsByPatterns", StandIn::ReplyType::None},
                 {"ListUnitFilesByPatterns", StandIn::ReplyType::None},
                 {"StartUnit", StandIn::ReplyType::None},
                 {"StopUnit", StandIn::ReplyType::None},
                 {"Reload", StandIn::ReplyType::None},
                 {"EnableUnitFiles", StandIn::ReplyType::None},
                 {"DisableUnitFiles", StandIn::ReplyType::None},
                 {"Subscribe", StandIn::ReplyType::None}})
    , m_units(configuredUnits(host.settings))
    , m_unitFiles(configuredUnitFiles(host.settings))
    , m_unitChanges(configuredChanges(host.settings))
{
    // Converts every configured change once and drops the result, so that a wrong value fails at
    // start and not in the middle of a job. job() relies on this check: it calls get_object()
    // without testing the kind.
    for (const auto &[unit, changes] : m_unitChanges) {
        const std::string where = std::string(UnitChangesKey) + ": " + std::string(unit) + ": ";
        for (const auto &[member, properties] : objectOf(changes, where))
            variantsOf(objectOf(properties, where + std::string(member) + ": "), where);
    }
    // Comes last, so that no call can reach the object before its members are filled.
    registerAdaptor();
}

SystemdManagerService::~SystemdManagerService()
{
    // Takes the object off the bus while the members that its methods use still exist.
    unregisterAdaptor();
}

// Encodes the unit name as one path element, with characters that a path can't hold written as an
// underscore and two hex digits: "a.service" ends in "/unit/a_2eservice". Throws when the encoding
// fails.
std::string SystemdManagerService::unitPath(const std::string &unit)
{
    char *path = nullptr;
    if (::sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0)
        throw std::runtime_error("cannot encode the unit name " + unit);
    // sd_bus_path_encode allocates the buffer and leaves it to the caller to free, so the text is
    // copied first.
    std::string result(path);
    ::free(path);
    return result;
}

void SystemdManagerService::ListUnitsByPatterns(sdbus::Result<std::vector<UnitRecord>> &&result,
                                                std::vector<std::string> states, std::vector<std::string> patterns)
{
    m_methods.serve(std::move(result), "ListUnitsByPatterns", {textsOf(states), textsOf(patterns)},
                    [&](const StandIn::Behaviour &) {
                        std::vector<UnitRecord> units;
                        for (const auto &unit : m_units) {
                            // A requested state may be a load, active or sub state. With states
                            // {"running"}, a unit that is "loaded", "active" and "running" passes
                            // through its last field.
                            const bool inState = contains(states, unit.get<2>()) || contains(states, unit.get<3>()) ||
                                                 contains(states, unit.get<4>());
                            if (inState && matchesAny(patterns, unit.get<0>()))
                                units.push_back(unit);
                        }
                        // The reply is a tuple with one element for each output argument, here a
                        // single list.
                        return std::tuple(units);
                    });
}

void SystemdManagerService::ListUnitFilesByPatterns(sdbus::Result<std::vector<UnitFileRecord>> &&result,
                                                    std::vector<std::string> states, std::vector<std::string> patterns)
{
    m_methods.serve(std::move(result), "ListUnitFilesByPatterns", {textsOf(states), textsOf(patterns)},
                    [&](const StandIn::Behaviour &) {
                        std::vector<UnitFileRecord> files;
                        for (const auto &file : m_unitFiles) {
                            const std::string &path = file.get<0>();
                            // Patterns apply to the file name, not to the whole path. Without a
                            // slash rfind gives npos, and adding 1 wraps it to 0, so the whole
                            // path is taken as the name.
                            const std::string name = path.substr(path.rfind('/') + 1);
                            if (contains(states, file.get<1>()) && matchesAny(patterns, name))
                                files.push_back(file);
                        }
                        return std::tuple(files);
                    });
}

void SystemdManagerService::StartUnit(sdbus::Result<sdbus::ObjectPath> &&result, std::string name, std::string mode)
{
    job(std::move(result), "StartUnit", name, mode);
}

void SystemdManagerService::StopUnit(sdbus::Result<sdbus::ObjectPath> &&result, std::string name, std::string mode)
{
    job(std::move(result), "StopUnit", name, mode);
}

// Serves both job methods. The member name is used for the call record and also as the key that
// picks the change from the unit's settings, so it must be spelled as in the settings.
void SystemdManagerService::job(sdbus::Result<sdbus::ObjectPath> &&result, const std::string &member,
                                const std::string &name, const std::string &mode)
{
    m_methods.serve(
        std::move(result), member, {json::value(name), json::value(mode)}, [&](const StandIn::Behaviour &behaviour) {
            // A unit's own entry takes the place of "*" and isn't merged with it. A unit whose
            // entry has only "StartUnit" therefore gets no change on StopUnit, even if "*" has
            // one.
            const json::value *changes = m_unitChanges.if_contains(name);
            if (!changes)
                changes = m_unitChanges.if_contains("*");
            const json::value *properties = changes ? changes->get_object().if_contains(member) : nullptr;
            if (properties) {
                // After the answer, which goes out at once or after the same delay.
                auto variants = variantsOf(properties->get_object(), std::string());
                // The extra millisecond puts the signal behind the reply: with a delay of 300 ms
                // it is due after 301 ms. The name and the variants are copied because the timer
                // runs after this call's arguments are gone.
                m_loop.schedule(behaviour.delay + std::chrono::milliseconds(1),
                                [this, name, variants] { EmitUnitPropertiesChanged(name, variants); });
            }
            // The number is raised before use and shared by starts and stops, so the first job is
            // ".../job/1" and the next one ".../job/2", whatever the unit.
            return std::tuple(sdbus::ObjectPath("/org/freedesktop/systemd1/job/" + std::to_string(++m_lastJob)));
        });
}

void SystemdManagerService::Reload(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "Reload", {});
}

// Replies true with an empty list of changes. m_unitFiles isn't touched, so a later
// ListUnitFilesByPatterns still shows the configured states.
void SystemdManagerService::EnableUnitFiles(sdbus::Result<bool, std::vector<ChangeRecord>> &&result,
                                            std::vector<std::string> files, bool runtime, bool force)
{
    m_methods.serve(std::move(result), "EnableUnitFiles", {textsOf(files), json::value(runtime), json::value(force)},
                    [](const StandIn::Behaviour &) { return std::tuple(true, std::vector<ChangeRecord>{}); });
}

// As with enabling, the change list is empty and the configured file states remain.
void SystemdManagerService::DisableUnitFiles(sdbus::Result<std::vector<ChangeRecord>> &&result,
                                             std::vector<std::string> files, bool runtime)
{
    m_methods.serve(std::move(result), "DisableUnitFiles", {textsOf(files), json::value(runtime)},
                    [](const StandIn::Behaviour &) { return std::tuple(std::vector<ChangeRecord>{}); });
}

void SystemdManagerService::Subscribe(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "Subscribe", {});
}

// Reached from a job's timer and, as an adaptor method, from the control interface. It doesn't
// update m_units, so a later ListUnitsByPatterns still gives the configured states, whatever the
// signal said.
void SystemdManagerService::EmitUnitPropertiesChanged(const std::string &unit,
                                                      const std::map<std::string, sdbus::Variant> &properties)
{
    // The signal must come from the unit's own path and not the manager's, so an object is made
    // for that path and dropped after sending. The unit needn't be among the configured ones.
    auto object = sdbus::createObject(m_connection, unitPath(unit));
    object->emitSignal("PropertiesChanged")
        .onInterface(PropertiesInterface)
        .withArguments(UnitInterface, properties, std::vector<std::string>{});
}

} // namespace Platform
