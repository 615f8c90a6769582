// bus-sweep: the caller sweep and the flood of tests/sweep/caller-sweep.sh.
//
//   bus-sweep conduct --services FILE --work FOLDER --caller LABEL:UID[:GROUP,...]... [--notifier NAME]...
//                     [--flood-calls N] [--flood-in-flight N]
//       as root, on the device whose buses DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS name;
//       exits 0 when it found nothing, 1 when it found something, 2 when it could not run.
//   bus-sweep call PLAN     the sweep's caller (run by the conductor through setpriv)
//   bus-sweep flood PLAN    the flood's caller (the same)

#include "Conductor.h"
#include "FloodCaller.h"
#include "SweepCaller.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

Sweep::CallerSpec callerFrom(const std::string &text)
{
    // LABEL:UID[:GROUP,...]
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string::npos)
        throw std::runtime_error("a caller is LABEL:UID[:GROUPS], not " + text);
    Sweep::CallerSpec caller;
    caller.label = text.substr(0, first);
    caller.uid = static_cast<uid_t>(std::stoul(text.substr(first + 1, second - first - 1)));
    if (second != std::string::npos) {
        std::string groups = text.substr(second + 1);
        for (std::size_t at = 0; at < groups.size();) {
            const auto comma = groups.find(',', at);
            caller.groups.push_back(static_cast<gid_t>(std::stoul(groups.substr(at, comma - at))));
            at = comma == std::string::npos ? groups.size() : comma + 1;
        }
    }
    return caller;
}

std::string self()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw std::runtime_error("cannot tell its own program");
    return std::string(path, static_cast<std::size_t>(length));
}

int conduct(int argc, char **argv)
{
    Sweep::ConductorOptions options;
    options.self = self();
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--services")
            options.services = value;
        else if (option == "--work")
            options.work = value;
        else if (option == "--caller")
            options.callers.push_back(callerFrom(value));
        else if (option == "--notifier")
            options.notifiers.push_back(value);
        else if (option == "--flood-calls")
            options.floodCalls = std::stoi(value);
        else if (option == "--flood-in-flight")
            options.floodInFlight = std::stoi(value);
        else
            throw std::runtime_error("unknown option " + option);
    }
    if (options.services.empty() || options.work.empty() || options.callers.empty())
        throw std::runtime_error("conduct needs --services, --work and --caller");
    return Sweep::Conductor(std::move(options)).run();
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "conduct")
            return conduct(argc, argv);
        if ((mode == "call" || mode == "flood") && argc == 3) {
            Sweep::Plan plan = Sweep::readPlan(argv[2]);
            if (mode == "call")
                Sweep::SweepCaller(std::move(plan)).run();
            else
                Sweep::FloodCaller(std::move(plan)).run();
            return 0;
        }
        std::fprintf(stderr, "usage: bus-sweep conduct ... | call PLAN | flood PLAN\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bus-sweep: %s\n", e.what());
    }
    return 2;
}
