#pragma once

#include <boost/json/object.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct wl_client;
struct wl_display;
struct wl_global;
struct wl_interface;
struct wl_message;
struct wl_resource;
union wl_argument;

namespace HomescreenHelpers {

/// The compositor side of the home screen's three helper protocols, for tests and the demo: it
/// advertises the three manager globals, creates a helper object for each helper request, appends
/// every request it receives to a log as one JSON line, and on command sends an event to a helper
/// or removes and re-adds a global.
class HelperServer {
public:
    /// Versions of launcher_helper_manager, statusbar_helper_manager and topmenu_helper_manager.
    using Versions = std::array<uint32_t, 3>;

    HelperServer(struct ::wl_display *display, const Versions &versions, std::FILE *log);
    HelperServer(const HelperServer &) = delete;
    HelperServer &operator=(const HelperServer &) = delete;
    ~HelperServer();

    /// Runs one control command; the answer is {"ok": true} or {"ok": false, "error": "..."}.
    boost::json::object command(const boost::json::object &command);

    /// The highest version of each manager interface, in the order of Versions.
    static const std::array<const struct ::wl_interface *, 3> &managerInterfaces();

private:
    struct Global {
        HelperServer *server = nullptr;
        const struct ::wl_interface *interface = nullptr;
        uint32_t version = 0;
        struct ::wl_global *global = nullptr;
    };

    static void bindManager(struct ::wl_client *client, void *data, uint32_t version, uint32_t id);
    static int dispatchManager(const void *, void *target, uint32_t opcode, const struct ::wl_message *message,
                               union ::wl_argument *args);
    static int dispatchHelper(const void *, void *target, uint32_t opcode, const struct ::wl_message *message,
                              union ::wl_argument *args);
    static void helperDestroyed(struct ::wl_resource *resource);

    void record(struct ::wl_resource *resource, const struct ::wl_message &message, union ::wl_argument *args,
                boost::json::object line);
    void writeLog(const boost::json::object &line);
    Global *findGlobal(const std::string &interface);
    boost::json::object send(const boost::json::object &command);
    boost::json::object removeGlobal(const boost::json::object &command);
    boost::json::object addGlobal(const boost::json::object &command);

    struct ::wl_display *m_display;
    std::FILE *m_log;
    std::array<Global, 3> m_globals;
    // Removed globals stay until the end: a client may still bind one that it has not yet seen go.
    std::vector<struct ::wl_global *> m_removed;
    std::map<uint64_t, struct ::wl_resource *> m_helpers;
    uint64_t m_nextHelper = 1;
};

} // namespace HomescreenHelpers
