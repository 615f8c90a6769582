/*
 * Plays the server side of the home screen's helper protocols on a Wayland display: it advertises
 * three manager globals, logs requests as lines of JSON, and lets commands send events or withdraw
 * and restore globals. bindManager makes a manager, dispatchManager makes a numbered helper from
 * it, and dispatchHelper handles that helper's requests. The number ties these together, since it
 * appears in the log, keys m_helpers and selects the target of a send command. The dispatchers
 * read libwayland's message tables, so no handler is written per request.
 */
#include "HelperServer.h"

#include "launcher-helper-server-protocol.h"
#include "statusbar-helper-server-protocol.h"
#include "topmenu-helper-server-protocol.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstring>
#include <list>
#include <wayland-server-core.h>

namespace HomescreenHelpers {

namespace json = boost::json;

namespace {

// A helper object's user data: the server and the number by which the log and commands name it.
struct HelperRecord {
    HelperServer *server;
    uint64_t number;
};

// A message's signature is its "since" version followed by one letter per argument, each perhaps
// preceded by '?' (nullable).
uint32_t sinceVersion(const struct ::wl_message &message)
{
    // "2u?o" gives 2, while "u?o" has no leading number and gives 1, the version interfaces start
    // at.
    uint32_t since = 0;
    for (const char *c = message.signature; *c >= '0' && *c <= '9'; ++c)
        since = since * 10 + static_cast<uint32_t>(*c - '0');
    return since == 0 ? 1 : since;
}

std::string argumentTypes(const struct ::wl_message &message)
{
    // "2u?o" becomes "uo", so index 1 here is also args[1] of the call.
    std::string types;
    for (const char *c = message.signature; *c; ++c) {
        if ((*c >= '0' && *c <= '9') || *c == '?')
            continue;
        types.push_back(*c);
    }
    return types;
}

json::value fixedValue(wl_fixed_t fixed)
{
    // wl_fixed_t has 8 fraction bits: 384 is logged as fixed 384 and value 1.5. The raw number is
    // the one send accepts.
    return json::object{{"fixed", fixed}, {"value", static_cast<double>(fixed) / 256.0}};
}

json::value objectValue(struct ::wl_resource *resource)
{
    if (!resource)
        return nullptr;
    return json::object{{"interface", wl_resource_get_class(resource)}, {"id", wl_resource_get_id(resource)}};
}

json::array loggedArguments(const struct ::wl_message &message, union ::wl_argument *args)
{
    json::array logged;
    const std::string types = argumentTypes(message);
    for (size_t i = 0; i < types.size(); ++i) {
        switch (types[i]) {
        case 'i':
            logged.emplace_back(args[i].i);
            break;
        case 'u':
            logged.emplace_back(args[i].u);
            break;
        case 'f':
            logged.emplace_back(fixedValue(args[i].f));
            break;
        case 's':
            logged.emplace_back(args[i].s ? json::value(args[i].s) : json::value(nullptr));
            break;
        case 'o':
            // libwayland has already turned the wire id into an object; a wl_resource begins with
            // its wl_object, so the pointer can be cast.
            logged.emplace_back(objectValue(reinterpret_cast<struct ::wl_resource *>(args[i].o)));
            break;
        case 'n':
            // The server gets a bare id here, as no object exists until a handler creates the
            // resource.
            logged.emplace_back(json::object{{"new_id", args[i].n}});
            break;
        default:
            // Arrays and file descriptors land here, logged by type letter alone so that argument
            // positions still match.
            logged.emplace_back(json::object{{"type", std::string(1, types[i])}});
        }
    }
    return logged;
}

json::object failure(const std::string &error)
{
    return json::object{{"ok", false}, {"error", error}};
}

std::string stringField(const json::object &object, const char *key)
{
    // Absent and non-string fields both come back empty, so callers report them like an unknown
    // name.
    const json::value *value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

} // namespace

const std::array<const struct ::wl_interface *, 3> &HelperServer::managerInterfaces()
{
    // The order matters: the constructor pairs entry i with versions[i] and m_globals[i].
    static const std::array<const struct ::wl_interface *, 3> interfaces = {
        &launcher_helper_manager_interface, &statusbar_helper_manager_interface, &topmenu_helper_manager_interface};
    return interfaces;
}

HelperServer::HelperServer(struct ::wl_display *display, const Versions &versions, std::FILE *log)
    : m_display(display)
    , m_log(log)
{
    for (size_t i = 0; i < m_globals.size(); ++i) {
        Global &global = m_globals[i];
        global.server = this;
        global.interface = managerInterfaces()[i];
        global.version = versions[i];
        // The address of the m_globals entry becomes the bind data, so entries must not move while
        // the global exists.
        global.global =
            wl_global_create(display, global.interface, static_cast<int>(global.version), &global, &bindManager);
    }
}

HelperServer::~HelperServer()
{
    // Helper objects outlive the module only while weston tears its clients down; they must not
    // reach back into it then.
    for (auto &[number, resource] : m_helpers) {
        // With the destructor cleared below, helperDestroyed will not run for this resource, so
        // its record is freed here.
        delete static_cast<HelperRecord *>(wl_resource_get_user_data(resource));
        wl_resource_set_user_data(resource, nullptr);
        wl_resource_set_destructor(resource, nullptr);
    }
    for (Global &global : m_globals) {
        if (global.global)
            wl_global_destroy(global.global);
    }
    // These left m_globals when they were withdrawn, so none is destroyed twice.
    for (struct ::wl_global *global : m_removed)
        wl_global_destroy(global);
    if (m_log)
        std::fclose(m_log);
}

void HelperServer::bindManager(struct ::wl_client *client, void *data, uint32_t version, uint32_t id)
{
    auto *global = static_cast<Global *>(data);
    struct ::wl_resource *resource = wl_resource_create(client, global->interface, static_cast<int>(version), id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    // The server is stored as user data, where dispatchManager finds it again; a manager has no
    // record to free, hence no destructor.
    wl_resource_set_dispatcher(resource, &dispatchManager, global->server, global->server, nullptr);
    global->server->writeLog(json::object{{"interface", global->interface->name},
                                          {"request", "bind"},
                                          {"version", version},
                                          {"object", wl_resource_get_id(resource)}});
}

int HelperServer::dispatchManager(const void *, void *target, uint32_t opcode, const struct ::wl_message *message,
                                  union ::wl_argument *args)
{
    auto *manager = static_cast<struct ::wl_resource *>(target);
    auto *server = static_cast<HelperServer *>(wl_resource_get_user_data(manager));
    // Every manager interface has one request: get_*_helper (new object, surface, output).
    const struct ::wl_interface *helperInterface = message->types[0];
    // The helper inherits the manager's version, which later limits the events that send will
    // post.
    const uint32_t version = static_cast<uint32_t>(wl_resource_get_version(manager));
    // args[0].n is the id the client chose; the interface comes from the request's type table, so
    // one dispatcher serves all three managers.
    struct ::wl_resource *helper =
        wl_resource_create(wl_resource_get_client(manager), helperInterface, static_cast<int>(version), args[0].n);
    if (!helper) {
        wl_resource_post_no_memory(manager);
        return 0;
    }
    // Belongs to the helper resource from here on: freed in helperDestroyed or, if the server goes
    // first, in its destructor.
    auto *record = new HelperRecord{server, server->m_nextHelper++};
    wl_resource_set_dispatcher(helper, &dispatchHelper, server, record, &helperDestroyed);
    server->m_helpers.emplace(record->number, helper);
    (void)opcode;
    server->record(manager, *message, args, json::object{{"helper", record->number}, {"version", version}});
    return 0;
}

int HelperServer::dispatchHelper(const void *, void *target, uint32_t opcode, const struct ::wl_message *message,
                                 union ::wl_argument *args)
{
    auto *helper = static_cast<struct ::wl_resource *>(target);
    auto *record = static_cast<HelperRecord *>(wl_resource_get_user_data(helper));
    if (!record)
        return 0;
    // Logged first, because wl_resource_destroy runs helperDestroyed, which deletes record.
    record->server->record(helper, *message, args, json::object{{"helper", record->number}});
    // Opcode 0 of every helper interface is its destructor.
    if (opcode == 0)
        wl_resource_destroy(helper);
    return 0;
}

// Runs when a client disconnects as well as for the destructor request; once the entry is erased,
// a send to that number is refused.
void HelperServer::helperDestroyed(struct ::wl_resource *resource)
{
    auto *record = static_cast<HelperRecord *>(wl_resource_get_user_data(resource));
    if (!record)
        return;
    record->server->m_helpers.erase(record->number);
    delete record;
}

void HelperServer::record(struct ::wl_resource *resource, const struct ::wl_message &message, union ::wl_argument *args,
                          json::object line)
{
    line["interface"] = wl_resource_get_class(resource);
    line["request"] = message.name;
    line["object"] = wl_resource_get_id(resource);
    line["args"] = loggedArguments(message, args);
    writeLog(line);
}

void HelperServer::writeLog(const json::object &line)
{
    if (!m_log)
        return;
    // Each line is written whole and flushed, so that a reader never sees half of one.
    const std::string text = json::serialize(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), m_log);
    std::fflush(m_log);
}

HelperServer::Global *HelperServer::findGlobal(const std::string &interface)
{
    // A withdrawn global is still found, so the caller must check its global pointer.
    for (Global &global : m_globals) {
        if (interface == global.interface->name)
            return &global;
    }
    return nullptr;
}

// Picks the handler by the "command" field. The answer has "ok" true, or false with an "error"
// text, and a command refused by a check has changed nothing.
json::object HelperServer::command(const json::object &command)
{
    const std::string name = stringField(command, "command");
    if (name == "send")
        return send(command);
    if (name == "remove")
        return removeGlobal(command);
    if (name == "add")
        return addGlobal(command);
    return failure("unknown command \"" + name + "\"");
}

json::object HelperServer::send(const json::object &command)
{
    const json::value *number = command.if_contains("helper");
    if (!number || !number->is_number())
        return failure("\"helper\" must name a helper by its number");
    const auto found = m_helpers.find(number->to_number<uint64_t>());
    if (found == m_helpers.end())
        return failure("no helper " + json::serialize(*number));
    struct ::wl_resource *helper = found->second;
    const struct ::wl_interface *interface = nullptr;
    for (const Global &global : m_globals) {
        // A manager's first request names its helper interface in types[0], so comparing that name
        // with the helper's class finds the right event table.
        if (std::strcmp(global.interface->methods[0].types[0]->name, wl_resource_get_class(helper)) == 0)
            interface = global.interface->methods[0].types[0];
    }
    const std::string event = stringField(command, "event");
    int opcode = -1;
    for (int i = 0; interface && i < interface->event_count; ++i) {
        // An event's index in the table is its opcode on the wire.
        if (event == interface->events[i].name)
            opcode = i;
    }
    if (opcode < 0)
        return failure("no event \"" + event + "\" in " + wl_resource_get_class(helper));
    const struct ::wl_message &message = interface->events[opcode];
    const auto version = static_cast<uint32_t>(wl_resource_get_version(helper));
    // A client must not get events its bound version lacks: one marked since 2 is refused for a
    // helper at version 1.
    if (sinceVersion(message) > version)
        return failure(event + " needs version " + std::to_string(sinceVersion(message)) + ", the helper has " +
                       std::to_string(version));

    const std::string types = argumentTypes(message);
    const json::value *given = command.if_contains("args");
    const json::array none;
    // Missing or non-array args count as none, which suits only events without arguments.
    const json::array &values = given && given->is_array() ? given->get_array() : none;
    if (values.size() != types.size())
        return failure(event + " takes " + std::to_string(types.size()) + " arguments");
    std::vector<union ::wl_argument> args(types.size());
    // A list, because args keeps pointers into the strings and growing a vector could move them.
    // They must last until the post below, which copies them into the message.
    std::list<std::string> strings;
    for (size_t i = 0; i < types.size(); ++i) {
        const json::value &value = values[i];
        // The conversions throw when a value does not fit exactly, such as -1 for 'u' or null for
        // 's', and the catch turns that into an answer.
        try {
            switch (types[i]) {
            case 'u':
                args[i].u = value.to_number<uint32_t>();
                break;
            case 'i':
            case 'f':
                // 'f' takes the raw wl_fixed_t integer, not the decimal: 384 sends 1.5. It shares
                // the 32-bit slot of 'i'.
                args[i].i = value.to_number<int32_t>();
                break;
            case 's':
                args[i].s = strings.emplace_back(value.as_string().c_str()).c_str();
                break;
            default:
                return failure("arguments of type '" + std::string(1, types[i]) + "' cannot be sent");
            }
        } catch (const std::exception &) {
            return failure("argument " + std::to_string(i + 1) + " of " + event + " does not fit its type");
        }
    }
    wl_resource_post_event_array(helper, static_cast<uint32_t>(opcode), args.data());
    return json::object{{"ok", true}};
}

json::object HelperServer::removeGlobal(const json::object &command)
{
    Global *global = findGlobal(stringField(command, "global"));
    if (!global)
        return failure("no global \"" + stringField(command, "global") + "\"");
    if (!global->global)
        return failure(std::string(global->interface->name) + " is not advertised");
    // Clients are told the global is gone, but it can still be bound: one that has not yet read
    // the notice would otherwise be cut off with a protocol error. It is destroyed only with the
    // server.
    wl_global_remove(global->global);
    m_removed.push_back(global->global);
    // Null marks the entry as withdrawn, which is what allows a later add.
    global->global = nullptr;
    return json::object{{"ok", true}};
}

json::object HelperServer::addGlobal(const json::object &command)
{
    Global *global = findGlobal(stringField(command, "global"));
    if (!global)
        return failure("no global \"" + stringField(command, "global") + "\"");
    // Without a version the last one used is taken: a global added at 1 comes back at 1 after a
    // remove.
    uint32_t version = global->version;
    if (const json::value *given = command.if_contains("version")) {
        // The upper limit is the version in the generated interface, as wl_global_create rejects a
        // higher one.
        if (!given->is_number() || given->to_number<int64_t>() < 1 ||
            given->to_number<int64_t>() > global->interface->version)
            return failure("\"version\" must be from 1 to " + std::to_string(global->interface->version));
        version = given->to_number<uint32_t>();
    }
    if (global->global)
        return failure(std::string(global->interface->name) + " is already advertised");
    // Stored only after the checks, so a refused add leaves the remembered version alone.
    global->version = version;
    global->global = wl_global_create(m_display, global->interface, static_cast<int>(version), global, &bindManager);
    return json::object{{"ok", true}};
}

} // namespace HomescreenHelpers
