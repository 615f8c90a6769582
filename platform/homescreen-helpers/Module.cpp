// The weston module "homescreen-helpers": serves the home screen's three helper globals. Options,
// taken out of weston's command line:
//   --homescreen-helpers-versions=L,S,T  versions of the launcher, status-bar and top-menu managers
//                                        (default 3,2,3)
//   --homescreen-helpers-log=FILE        appends every request received as one JSON line
//   --homescreen-helpers-control=SOCKET  takes JSON commands, one per line (see HelperServer)
#include "ControlSocket.h"
#include "HelperServer.h"

extern "C" {
#include <libweston/libweston.h>
}

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace {

using HomescreenHelpers::ControlSocket;
using HomescreenHelpers::HelperServer;

struct ModuleOptions {
    HelperServer::Versions versions = {3, 2, 3};
    std::string log;
    std::string control;
};

struct HelpersModule {
    // Members are destroyed in reverse order, so the control socket, whose callback holds a
    // reference to the server, goes before it. Keep the server declared first.
    std::unique_ptr<HelperServer> server;
    std::unique_ptr<ControlSocket> control;
    // Linked into the compositor's destroy signal by address, so the module must stay where it was
    // allocated.
    struct wl_listener destroyListener {};
};

// Wants one number for each manager, in the order of Versions: "3,2,3" gives {3, 2, 3}, while
// "3,2" stops at count 2 and "3,,3" has an empty part, so both give nullopt.
std::optional<HelperServer::Versions> parseVersions(const std::string &text)
{
    HelperServer::Versions versions{};
    std::istringstream stream(text);
    std::string part;
    size_t count = 0;
    while (std::getline(stream, part, ',')) {
        // The count check comes first because count indexes managerInterfaces() and versions
        // below. One or two digits and nothing else mean that stoul cannot throw, and that a sign
        // or a space is refused.
        if (count == versions.size() || part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 2)
            return std::nullopt;
        const auto version = static_cast<uint32_t>(std::stoul(part));
        const auto highest = static_cast<uint32_t>(HelperServer::managerInterfaces()[count]->version);
        if (version < 1 || version > highest)
            return std::nullopt;
        versions[count++] = version;
    }
    if (count != versions.size())
        return std::nullopt;
    return versions;
}

// Takes this module's options out of weston's argument list, so that weston does not refuse them.
std::optional<ModuleOptions> takeOptions(int *argc, char *argv[])
{
    ModuleOptions options;
    // The program name at index 0 stays. Arguments for weston move down to kept, which never
    // passes i: "weston --homescreen-helpers-log=f --x" becomes "weston --x" with *argc 2.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char *prefix) -> std::optional<std::string> {
            const std::string start = std::string(prefix) + "=";
            if (argument.rfind(start, 0) != 0)
                return std::nullopt;
            return argument.substr(start.size());
        };
        if (auto versions = value("--homescreen-helpers-versions")) {
            const auto parsed = parseVersions(*versions);
            if (!parsed) {
                weston_log("homescreen-helpers: bad versions \"%s\": three versions from 1 to 3, 2, 3\n",
                           versions->c_str());
                return std::nullopt;
            }
            options.versions = *parsed;
        } else if (auto log = value("--homescreen-helpers-log")) {
            options.log = *log;
        } else if (auto control = value("--homescreen-helpers-control")) {
            options.control = *control;
        } else {
            argv[kept++] = argv[i];
        }
    }
    // kept is at most the old *argc, so this write stays within the array and its terminating null
    // slot.
    argv[kept] = nullptr;
    *argc = kept;
    return options;
}

// Turns a standard exception from parsing or from the command into an answer, so that it does not
// travel on into the event loop. The line "[1]" parses but is no object, so it is answered with
// "ok": false.
std::string runCommand(HelperServer &server, const std::string &line)
{
    boost::json::object answer;
    try {
        const boost::json::value command = boost::json::parse(line);
        if (!command.is_object())
            throw std::invalid_argument("a command is a JSON object");
        answer = server.command(command.get_object());
    } catch (const std::exception &error) {
        answer = boost::json::object{{"ok", false}, {"error", error.what()}};
    }
    return boost::json::serialize(answer);
}

void destroyModule(struct wl_listener *listener, void *)
{
    // Finds the module from the address of its embedded listener; the variable on the right serves
    // only for its type. The delete pairs with release() in wet_module_init.
    HelpersModule *module = wl_container_of(listener, module, destroyListener);
    delete module;
}

} // namespace

extern "C" WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    const std::optional<ModuleOptions> options = takeOptions(argc, argv);
    if (!options)
        return -1;

    std::FILE *log = nullptr;
    if (!options->log.empty()) {
        // Appending keeps the lines of earlier runs, 0600 limits a newly created file to its
        // owner, and O_CLOEXEC keeps the descriptor out of programs that weston starts.
        const int fd = ::open(options->log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        log = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!log) {
            weston_log("homescreen-helpers: cannot open the log %s: %s\n", options->log.c_str(), std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
    }

    auto module = std::make_unique<HelpersModule>();
    module->server = std::make_unique<HelperServer>(compositor->wl_display, options->versions, log);
    if (!options->control.empty()) {
        HelperServer &server = *module->server;
        module->control =
            std::make_unique<ControlSocket>(wl_display_get_event_loop(compositor->wl_display),
                                            [&server](const std::string &line) { return runCommand(server, line); });
        if (!module->control->listen(options->control)) {
            weston_log("homescreen-helpers: cannot listen at %s: %s\n", options->control.c_str(), std::strerror(errno));
            return -1;
        }
    }
    // Returns false when destroyModule is already registered with this compositor, that is, when
    // the module was loaded before. The unique_ptr then frees this second instance, and loading
    // still counts as successful.
    if (!weston_compositor_add_destroy_listener_once(compositor, &module->destroyListener, &destroyModule))
        return 0;
    weston_log("homescreen-helpers: serving launcher_helper_manager %u, statusbar_helper_manager %u, "
               "topmenu_helper_manager %u\n",
               options->versions[0], options->versions[1], options->versions[2]);
    // From here the destroy listener owns the module; on the earlier returns the unique_ptr frees
    // it.
    module.release();
    return 0;
}
