#pragma once
// What each service of the device exports: its connections on both buses (found by their
// process), the names they own and every method of every object of their trees, as root's
// introspection shows them.

#include "Gio.h"
#include "Plan.h"

#include <map>
#include <string>
#include <vector>

namespace Sweep {

/// One service process as the driving script names it.
struct ServiceSpec {
    std::string program;
    pid_t pid = 0;
    std::vector<std::string> logs;
};

/// One connection of a service.
struct Link {
    std::string bus;
    std::string unique;
    std::vector<std::string> names;
    /// What the calls use: the first name it owns, else its unique name.
    std::string destination() const { return names.empty() ? unique : names.front(); }
};

struct Service {
    ServiceSpec spec;
    std::vector<Link> links;
    std::vector<Method> methods;
    /// Objects whose introspection failed, with why.
    std::vector<std::string> notes;
};

/// Reads the driving script's list: one service per line, "PROGRAM PID LOG..." separated by tabs.
std::vector<ServiceSpec> readServices(const std::string &file);

/// QUERIES holds root's connection to each bus by its name.
std::vector<Service> discover(const std::vector<ServiceSpec> &specs,
                              const std::map<std::string, GDBusConnection *> &queries);

} // namespace Sweep
