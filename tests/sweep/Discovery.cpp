/*
 * Turns a list of running services into the D-Bus methods each one exports. readServices parses
 * the list; discover then asks each bus for its names, matches connections to services by process
 * id, and records a link for each match. Only when the links from all buses are in place does it
 * walk each link's object tree from "/", reading introspection XML and appending to the service's
 * methods. An object that fails to answer or parse becomes a note on its service and the walk goes
 * on, whereas an unreadable list or a bus that will not list its names throws.
 */
#include "Discovery.h"

#include "Text.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace Sweep {
namespace {

// Bounds one connection's walk, since discover restarts the count for each link. It also ends the
// recursion if a service keeps reporting children without end.
constexpr std::size_t MaxObjects = 2000;

bool isStandard(const std::string &interface)
{
    return interface == "org.freedesktop.DBus.Introspectable" || interface == "org.freedesktop.DBus.Peer" ||
           interface == "org.freedesktop.DBus.Properties";
}

/// The name a caller would use for the object at PATH: the one of the connection's names that
/// the path spells out ("/ru/zyl/PKM/TrustedSources" is ru.zyl.PKM's), else the first.
std::string destinationFor(const Link &link, const std::string &path)
{
    std::string best = link.destination();
    std::size_t bestLength = 0;
    for (const std::string &name : link.names) {
        std::string spelled = "/" + name;
        std::replace(spelled.begin(), spelled.end(), '.', '/');
        // The character after the prefix must be a slash or the end, so "/ru/zyl/PKMExtra" does
        // not count as ru.zyl.PKM's.
        const bool spells = path.compare(0, spelled.size(), spelled) == 0 &&
                            (path.size() == spelled.size() || path[spelled.size()] == '/');
        // The longest match wins: with names a.b and a.b.c, the path "/a/b/c/d" goes to a.b.c (6
        // characters against 4), whatever the order of the names.
        if (spells && spelled.size() > bestLength) {
            best = name;
            bestLength = spelled.size();
        }
    }
    return best;
}

// The root already ends in a slash, so joining it like other parents would give "//child", which
// is not a valid object path.
std::string childPath(const std::string &parent, const char *child)
{
    return parent == "/" ? "/" + std::string(child) : parent + "/" + child;
}

/// Adds the methods of the object at PATH and walks its children. The standard interfaces count
/// on objects that have interfaces of their own; Peer and Introspectable once per connection.
void walk(GDBusConnection *query, const Link &link, const std::string &path, Service &service,
          std::set<std::string> &onceDone, std::size_t &objects)
{
    // Objects that fail to introspect count too. Past the limit the walk stops without adding a
    // note.
    if (++objects > MaxObjects)
        return;
    GError *raw = nullptr;
    const Variant reply(g_dbus_connection_call_sync(
        query, link.destination().c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &raw));
    const Error error(raw);
    if (!reply) {
        service.notes.push_back(path + " of " + link.destination() + " on the " + link.bus +
                                " bus: " + shown(error->message, 200));
        return;
    }
    const gchar *xml = nullptr;
    g_variant_get(reply.get(), "(&s)", &xml);
    // Reusing raw is sound because a successful call leaves it null, as GLib requires of an error
    // location passed in. The XML is borrowed from reply, which must outlive this parse.
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, &raw);
    const Error parse(raw);
    if (!node) {
        service.notes.push_back(path + " of " + link.destination() +
                                ": unreadable introspection: " + shown(parse->message, 200));
        return;
    }
    // Needs its own pass, because a standard interface may be listed before the object's own ones.
    bool ownInterfaces = false;
    for (GDBusInterfaceInfo **interface = node->interfaces; interface && *interface; ++interface)
        ownInterfaces = ownInterfaces || !isStandard((*interface)->name);
    for (GDBusInterfaceInfo **interface = node->interfaces; interface && *interface; ++interface) {
        const std::string name = (*interface)->name;
        const bool once = name == "org.freedesktop.DBus.Introspectable" || name == "org.freedesktop.DBus.Peer";
        // For Peer and Introspectable, insert fails from the second sighting on, so they are
        // skipped then. Properties is skipped on an object with nothing but standard interfaces,
        // such as a bare parent node.
        if (once ? !onceDone.insert(name).second : !ownInterfaces && isStandard(name))
            continue;
        for (GDBusMethodInfo **method = (*interface)->methods; method && *method; ++method) {
            std::string signature;
            // In-argument types are joined in order: "s" and "a{sv}" give "sa{sv}", and a method
            // without arguments gets an empty signature.
            for (GDBusArgInfo **argument = (*method)->in_args; argument && *argument; ++argument)
                signature += (*argument)->signature;
            service.methods.push_back({link.bus, destinationFor(link, path), path, name, (*method)->name, signature});
        }
    }
    // Child paths are copied out so that the parsed node can be released before recursing;
    // otherwise every ancestor's tree would stay in memory during the descent.
    std::vector<std::string> children;
    for (GDBusNodeInfo **child = node->nodes; child && *child; ++child) {
        if ((*child)->path)
            children.push_back(childPath(path, (*child)->path));
    }
    g_dbus_node_info_unref(node);
    for (const std::string &child : children)
        walk(query, link, child, service, onceDone, objects);
}

} // namespace

// Each line holds a program, a pid and any number of log paths, separated by tabs. Lines with
// fewer than two fields are skipped.
std::vector<ServiceSpec> readServices(const std::string &file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("could not read " + file);
    std::vector<ServiceSpec> specs;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        ServiceSpec spec;
        std::string pid;
        if (!std::getline(fields, spec.program, '\t') || !std::getline(fields, pid, '\t'))
            continue;
        // A pid field that does not start with a number makes stol throw, which ends the whole
        // read.
        spec.pid = static_cast<pid_t>(std::stol(pid));
        for (std::string log; std::getline(fields, log, '\t');)
            spec.logs.push_back(log);
        specs.push_back(std::move(spec));
    }
    return specs;
}

std::vector<Service> discover(const std::vector<ServiceSpec> &specs,
                              const std::map<std::string, GDBusConnection *> &queries)
{
    std::vector<Service> services;
    for (const ServiceSpec &spec : specs)
        services.push_back({spec, {}, {}, {}});
    for (const auto &[bus, query] : queries) {
        const Variant names = callBus(query, "ListNames", nullptr, "(as)");
        if (!names)
            throw std::runtime_error("the " + bus + " bus does not list its names");
        GVariantIter *iter = nullptr;
        const gchar *name = nullptr;
        std::map<std::string, std::vector<std::string>> owned; // by unique name
        std::vector<std::string> uniques;
        g_variant_get(names.get(), "(as)", &iter);
        // The loop lends name only until the next step, so it is copied into the containers. A
        // well-known name whose owner cannot be found is left out.
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] == ':') {
                uniques.push_back(name);
            } else if (const auto owner = ownerOf(query, name)) {
                owned[*owner].push_back(name);
            }
        }
        g_variant_iter_free(iter);
        for (const std::string &unique : uniques) {
            const auto pid = processOf(query, unique);
            for (Service &service : services) {
                if (pid && *pid == service.spec.pid) {
                    // A connection without well-known names gets an empty list here and is still
                    // linked, so its objects are walked too. A process with several connections
                    // gets a link for each.
                    std::vector<std::string> its = owned[unique];
                    std::sort(its.begin(), its.end());
                    service.links.push_back({bus, unique, its});
                }
            }
        }
    }
    for (Service &service : services) {
        for (const Link &link : service.links) {
            // Fresh for each link, so a service on two connections has its Peer and Introspectable
            // methods listed once for each of them.
            std::set<std::string> onceDone;
            std::size_t objects = 0;
            walk(queries.at(link.bus), link, "/", service, onceDone, objects);
        }
    }
    return services;
}

} // namespace Sweep
