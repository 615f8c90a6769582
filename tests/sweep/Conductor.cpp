#include "Conductor.h"

#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace json = boost::json;

namespace Sweep {
namespace {

/// What a flood may leave a service bigger by: what libdbus reads ahead for a connection at most
/// (63 MiB) and a copy of it, which an allocator may keep of the peak. A service that takes in all
/// that the bus lets one caller queue (128 calls of 1 MiB and their copies), or keeps what its
/// calls brought, keeps more.
constexpr long RssHeldKiB = 128 * 1024;
constexpr long RssWaitSeconds = 20;

std::optional<long> rssOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return std::nullopt;
}

bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end = text.rfind(") ");
    return end != std::string::npos && text[end + 2] != 'Z';
}

std::string mib(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

std::string seconds(double milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", milliseconds / 1000.0);
    return text;
}

double since(gint64 start)
{
    return static_cast<double>(g_get_monotonic_time() - start) / 1e6;
}

/// Runs PROGRAM as CALLER through setpriv and iterates the main context until it ends.
int runAs(const CallerSpec &caller, const std::vector<std::string> &command)
{
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(caller.uid),
                                  "--regid=" + std::to_string(caller.uid)};
    if (caller.groups.empty()) {
        argv.push_back("--clear-groups");
    } else {
        std::string groups;
        for (const gid_t group : caller.groups)
            groups += (groups.empty() ? "" : ",") + std::to_string(group);
        argv.push_back("--groups=" + groups);
    }
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<gchar *> raw;
    for (std::string &argument : argv)
        raw.push_back(argument.data());
    raw.push_back(nullptr);
    GPid pid = 0;
    GError *failure = nullptr;
    if (!g_spawn_async(
            nullptr, raw.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_LEAVE_DESCRIPTORS_OPEN),
            nullptr, nullptr, &pid, &failure)) {
        const Error error(failure);
        throw std::runtime_error("could not start the caller: " + std::string(error->message));
    }
    struct Ended {
        bool done = false;
        int status = 0;
    } ended;
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto *end = static_cast<Ended *>(data);
            end->done = true;
            end->status = status;
            g_spawn_close_pid(child);
        },
        &ended);
    while (!ended.done)
        g_main_context_iteration(nullptr, TRUE);
    return ended.status;
}

std::vector<json::object> readLines(const std::string &file)
{
    std::ifstream in(file);
    std::vector<json::object> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(json::parse(line).as_object());
    }
    return lines;
}

std::string text(const json::object &object, const char *key)
{
    const json::value *value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

/// Whether the bus turned a call away only because its queue for the destination was full at that
/// moment. A flood of large calls fills that queue for a moment even at a service that reads on as
/// fast as it can; one that stopped reading leaves it full, and the probe's bound ends the wait.
bool turnedAwayForNow(const GError *error)
{
    if (!error || !g_dbus_error_is_remote_error(error))
        return false;
    gchar *name = g_dbus_error_get_remote_error(error);
    const bool limits = name && std::string_view(name) == "org.freedesktop.DBus.Error.LimitsExceeded";
    g_free(name);
    return limits && std::string_view(error->message).find("destination has a full message queue") != std::string_view::npos;
}

} // namespace

struct Conductor::Probe {
    Conductor *conductor;
    std::size_t target;
    const std::vector<ProbeCall> *calls;
    std::size_t next = 0;
    bool stop = false;
    bool busy = false;
    int answered = 0;
    double slowest = 0;
    long peakRss = 0;
    std::optional<std::string> failure;
    gint64 start = 0;
    /// How often the bus turned one of root's calls away because its queue for the service was full.
    int turnedAway = 0;

    void step() { send(false); }

    /// Sends the next probe, or the last one again.
    void send(bool again)
    {
        if (stop || failure) {
            busy = false;
            return;
        }
        busy = true;
        const ProbeCall &call = (*calls)[(again ? next - 1 : next++) % calls->size()];
        if (!again)
            start = g_get_monotonic_time();
        g_dbus_connection_call(conductor->m_queries.at(call.method.bus).get(), call.method.destination.c_str(),
                               call.method.path.c_str(), call.method.interface.c_str(), call.method.member.c_str(),
                               call.arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, ProbeBoundMs, nullptr,
                               &Probe::onReply, this);
    }

    static void onReply(GObject *source, GAsyncResult *result, gpointer data)
    {
        auto *probe = static_cast<Probe *>(data);
        GError *raw = nullptr;
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        const Error error(raw);
        const double milliseconds = static_cast<double>(g_get_monotonic_time() - probe->start) / 1000.0;
        const ProbeCall &call = (*probe->calls)[(probe->next - 1) % probe->calls->size()];
        if (!reply && turnedAwayForNow(error.get()) && milliseconds < ProbeBoundMs) {
            ++probe->turnedAway;
            g_timeout_add(
                RetryMs,
                [](gpointer data) {
                    static_cast<Probe *>(data)->send(true);
                    return G_SOURCE_REMOVE;
                },
                probe);
            return;
        }
        if (!reply) {
            probe->failure = "root's " + call.method.name() + " got no answer within " + seconds(milliseconds) + ": " +
                             shown(error->message, 200);
        } else {
            ++probe->answered;
            probe->slowest = std::max(probe->slowest, milliseconds);
        }
        const pid_t pid = probe->conductor->m_services[probe->conductor->m_targets[probe->target]].spec.pid;
        probe->peakRss = std::max(probe->peakRss, rssOf(pid).value_or(0));
        if (probe->next % probe->calls->size() != 0) {
            probe->step();
            return;
        }
        // A round of probes now and then is what shows the service serving throughout; probing
        // without pause would load it as much as the flood.
        g_timeout_add(
            PauseMs,
            [](gpointer data) {
                static_cast<Probe *>(data)->step();
                return G_SOURCE_REMOVE;
            },
            probe);
    }

    static constexpr guint PauseMs = 50;
    static constexpr guint RetryMs = 10;
};

Conductor::Conductor(ConductorOptions options)
    : m_options(std::move(options))
{
    for (const char *bus : {"system", "session"})
        m_queries.emplace(bus, connectTo(addressOf(bus)));
}

Conductor::~Conductor()
{
    for (const auto &descriptors : m_logDescriptors) {
        for (const int descriptor : descriptors)
            ::close(descriptor);
    }
}

int Conductor::run()
{
    gint64 start = g_get_monotonic_time();
    discoverServices();
    m_phaseSeconds["discovery"] = since(start);
    start = g_get_monotonic_time();
    sweep();
    checkStillThere("sweep");
    m_phaseSeconds["sweep"] = since(start);
    start = g_get_monotonic_time();
    flood();
    checkStillThere("flood");
    m_phaseSeconds["flood"] = since(start);
    printSummary();
    return m_findings.empty() ? 0 : 1;
}

void Conductor::discoverServices()
{
    std::map<std::string, GDBusConnection *> queries;
    for (const auto &[bus, connection] : m_queries)
        queries[bus] = connection.get();
    m_services = discover(readServices(m_options.services), queries);
    std::printf("The services and what they export (root's introspection):\n");
    for (std::size_t index = 0; index < m_services.size(); ++index) {
        const Service &service = m_services[index];
        std::string links;
        for (const Link &link : service.links) {
            links += " " + link.bus + ":" + link.unique;
            for (const std::string &name : link.names)
                links += "," + name;
        }
        std::printf("  %s (pid %d): %zu methods;%s\n", service.spec.program.c_str(), service.spec.pid,
                    service.methods.size(), links.empty() ? " no bus connection" : links.c_str());
        for (const std::string &note : service.notes)
            std::printf("    not introspectable: %s\n", note.c_str());
        if (service.methods.empty())
            continue;
        m_targets.push_back(index);
        std::vector<int> descriptors;
        for (const std::string &log : service.spec.logs) {
            // A log that the service writes only once it has something to say (security events) is
            // made now, so that it can be watched from the start; the service appends to it.
            const int descriptor = ::open(log.c_str(), O_RDONLY | O_CREAT, 0644);
            if (descriptor < 0)
                throw std::runtime_error("could not open the log " + log);
            descriptors.push_back(descriptor);
        }
        m_logDescriptors.push_back(std::move(descriptors));
    }
    std::fflush(stdout);
}

void Conductor::sweep()
{
    std::vector<std::string> kept = m_options.notifiers;
    for (const auto &[bus, connection] : m_queries) {
        m_monitors.push_back(std::make_unique<BusMonitor>(bus, connection.get(), m_sequence, kept));
        m_monitors.back()->start();
        // The processes of the connections there already; the monitor learns those of new ones.
        for (const Service &service : m_services) {
            for (const Link &link : service.links) {
                if (link.bus == bus)
                    m_monitors.back()->knowProcess(link.unique, service.spec.pid);
            }
        }
    }
    for (const auto &monitor : m_monitors)
        monitor->catchUp();

    Plan plan;
    plan.timeoutMs = m_options.sweepTimeoutMs;
    for (std::size_t target = 0; target < m_targets.size(); ++target) {
        const Service &service = m_services[m_targets[target]];
        plan.targets.push_back(
            {service.spec.program, service.spec.pid, service.spec.logs, m_logDescriptors[target], service.methods});
    }
    std::vector<CallerRun> runs;
    for (const CallerSpec &caller : m_options.callers) {
        plan.caller = caller.shown();
        const gint64 start = g_get_monotonic_time();
        runs.push_back(runCaller(caller, plan, "call", "sweep-" + std::to_string(caller.uid)));
        collect(caller, runs.back());
        m_phaseSeconds["sweep as " + caller.shown()] = since(start);
    }
    for (const auto &monitor : m_monitors)
        monitor->catchUp();
    analyse(runs);
    m_monitors.clear();
}

Conductor::CallerRun Conductor::runCaller(const CallerSpec &caller, const Plan &given, const char *mode,
                                          const std::string &name)
{
    const std::string folder = m_options.work + "/callers";
    ::mkdir(folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    const std::string planFile = folder + "/" + name + ".json";
    const std::string reportFile = folder + "/" + name + ".report";
    const int report = ::open(reportFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (report < 0)
        throw std::runtime_error("could not make " + reportFile);
    Plan plan = given;
    plan.reportDescriptor = report;
    writePlan(plan, planFile);
    ::chmod(planFile.c_str(), 0644);
    const int status = runAs(caller, {m_options.self, mode, planFile});
    ::close(report);
    CallerRun run;
    run.lines = readLines(reportFile);
    for (const json::object &line : run.lines) {
        if (text(line, "type") == "connection")
            run.connections[text(line, "bus")] = text(line, "name");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        addFinding({mode, "", 0, "", caller.shown(), "",
                    std::string("the caller process ended with status ") + std::to_string(status) +
                        " (its last report: " + (run.lines.empty() ? "none" : json::serialize(run.lines.back())) + ")",
                    ""});
    return run;
}

void Conductor::collect(const CallerSpec &caller, const CallerRun &run)
{
    for (const json::object &line : run.lines) {
        const std::string type = text(line, "type");
        if (type == "call") {
            CallRecord record;
            record.target = json::value_to<std::size_t>(line.at("target"));
            record.method = json::value_to<std::size_t>(line.at("method"));
            record.caller = caller.shown();
            record.label = text(line, "label");
            record.arguments = text(line, "arguments");
            record.bus = text(line, "bus");
            record.serial = json::value_to<guint32>(line.at("serial"));
            record.outcome.outcome = outcomeNamed(text(line, "outcome"));
            record.outcome.errorName = text(line, "error");
            record.outcome.errorMessage = text(line, "message");
            record.outcome.milliseconds = json::value_to<double>(line.at("ms"));
            record.logged = json::value_to<std::size_t>(line.at("log"));
            m_records.push_back(std::move(record));
        } else if (type == "finding") {
            addFinding({text(line, "phase"), text(line, "program"), json::value_to<pid_t>(line.at("pid")),
                        text(line, "method"), text(line, "caller"), text(line, "arguments"), text(line, "what"),
                        text(line, "evidence")});
        } else if (type == "done") {
            m_sweptSeconds[json::value_to<std::size_t>(line.at("target"))][caller.shown()] =
                json::value_to<double>(line.at("seconds"));
        } else if (type == "stopped") {
            const Service &service = m_services[m_targets[json::value_to<std::size_t>(line.at("target"))]];
            m_stopped.push_back(service.spec.program + ", as " + caller.shown() + ", with " +
                                std::to_string(json::value_to<std::size_t>(line.at("methodsLeft"))) +
                                " methods left: " + text(line, "reason"));
        }
    }
}

std::optional<std::size_t> Conductor::targetOfConnection(const std::string &bus, const std::string &unique) const
{
    std::optional<pid_t> pid;
    for (const auto &monitor : m_monitors) {
        if (!pid)
            pid = monitor->processOf(unique);
    }
    for (std::size_t target = 0; target < m_targets.size(); ++target) {
        const Service &service = m_services[m_targets[target]];
        for (const Link &link : service.links) {
            if (link.bus == bus && link.unique == unique)
                return target;
        }
        if (pid && *pid == service.spec.pid)
            return target;
    }
    return std::nullopt;
}

void Conductor::analyse(const std::vector<CallerRun> &runs)
{
    // The bus order of what the monitors saw decides what a call caused: a service's signal or
    // notification counts for the service's latest call that had reached it before, in the order
    // the bus passed messages on (both buses in the one order the monitors read them).
    std::map<std::tuple<std::string, std::string, guint32>, std::size_t> calls;
    for (std::size_t run = 0; run < runs.size(); ++run) {
        for (std::size_t index = 0; index < m_records.size(); ++index) {
            const CallRecord &record = m_records[index];
            if (record.caller != m_options.callers[run].shown())
                continue;
            const auto connection = runs[run].connections.find(record.bus);
            if (connection != runs[run].connections.end())
                calls[{record.bus, connection->second, record.serial}] = index;
        }
    }
    std::set<std::pair<std::string, std::string>> callerConnections;
    for (const CallerRun &run : runs) {
        for (const auto &[bus, name] : run.connections)
            callerConnections.insert({bus, name});
    }
    std::vector<Observed> observed;
    for (const auto &monitor : m_monitors) {
        std::vector<Observed> more = monitor->observed();
        observed.insert(observed.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    std::sort(observed.begin(), observed.end(),
              [](const Observed &a, const Observed &b) { return a.sequence < b.sequence; });

    std::map<std::size_t, std::size_t> latest; // target -> record
    std::optional<std::size_t> latestOfAll;
    std::size_t signals = 0, notifications = 0;
    const std::set<std::string> notifiers(m_options.notifiers.begin(), m_options.notifiers.end());
    for (const Observed &seen : observed) {
        if (seen.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && callerConnections.count({seen.bus, seen.sender})) {
            const auto call = calls.find({seen.bus, seen.sender, seen.serial});
            if (call != calls.end() && m_records[call->second].outcome.outcome != Outcome::BusError) {
                latest[m_records[call->second].target] = call->second;
                latestOfAll = call->second;
            }
            continue;
        }
        if (seen.sender == "org.freedesktop.DBus") {
            if (seen.member != "NameOwnerChanged" || seen.names.size() != 3)
                continue;
            const std::string &name = seen.names[0], &before = seen.names[1], &after = seen.names[2];
            for (std::size_t target = 0; target < m_targets.size(); ++target) {
                for (const Link &link : m_services[m_targets[target]].links) {
                    const bool lostName = link.bus == seen.bus && before == link.unique && name != link.unique &&
                                          std::find(link.names.begin(), link.names.end(), name) != link.names.end();
                    const bool closed = link.bus == seen.bus && name == link.unique && after.empty();
                    if (!lostName && !closed)
                        continue;
                    const std::string what =
                        closed ? "its connection " + link.unique + " to the " + link.bus + " bus closed"
                               : "lost its name " + name + " on the " + link.bus +
                                     " bus (now: " + (after.empty() ? "no owner" : after) + ")";
                    const auto record = latest.find(target);
                    if (record != latest.end())
                        addCallFinding("sweep", m_records[record->second], what + " after this call");
                    else
                        addFinding({"sweep", m_services[m_targets[target]].spec.program,
                                    m_services[m_targets[target]].spec.pid, "", "", "", what, ""});
                }
            }
            continue;
        }
        const bool signal = seen.type == G_DBUS_MESSAGE_TYPE_SIGNAL;
        const bool notification = seen.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && notifiers.count(seen.destination);
        if (!signal && !notification)
            continue;
        const auto target = targetOfConnection(seen.bus, seen.sender);
        if (!target && signal)
            continue;
        std::optional<std::size_t> cause;
        if (target) {
            const auto record = latest.find(*target);
            if (record != latest.end())
                cause = record->second;
        } else {
            cause = latestOfAll; // a connection gone before the bus could name its process
        }
        if (!cause || !m_records[*cause].outcome.refused())
            continue;
        const CallRecord &record = m_records[*cause];
        const std::string from = target ? m_services[m_targets[*target]].spec.program
                                        : "a connection gone before its process was known (" + seen.sender + ")";
        if (signal) {
            ++signals;
            addCallFinding("sweep", record,
                           from + " emitted the signal " + seen.interface + "." + seen.member + " at " + seen.path +
                               " on the " + seen.bus + " bus after refusing this call (" + record.outcome.shown() +
                               ")");
        } else {
            ++notifications;
            addCallFinding("sweep", record,
                           from + " sent a notification, " + seen.destination + " " + seen.interface + "." +
                               seen.member + ", after refusing this call (" + record.outcome.shown() + ")",
                           "the notifier was called with " + seen.arguments);
        }
    }
    std::printf("\nThe monitors saw %zu messages; %zu signals and %zu notifications followed refused calls.\n",
                observed.size(), signals, notifications);
}

std::vector<Conductor::ProbeCall> Conductor::probesFor(std::size_t target, const std::string &bus)
{
    const Service &service = m_services[m_targets[target]];
    std::string destination;
    for (const Link &link : service.links) {
        if (link.bus == bus && destination.empty())
            destination = link.destination();
    }
    std::vector<ProbeCall> probes;
    probes.push_back({{bus, destination, "/", "org.freedesktop.DBus.Peer", "Ping", ""}, nullptr});
    // A method that only reads, by its name, with nothing to pass: root calling it changes nothing.
    auto reads = [](const std::string &member) {
        for (const char *verb : {"Get", "get", "List", "list", "Is", "is", "Has", "has", "Query", "query"}) {
            if (member.rfind(verb, 0) == 0)
                return true;
        }
        return false;
    };
    auto answers = [&](const Method &method, GVariant *arguments) {
        GError *raw = nullptr;
        const Variant reply(g_dbus_connection_call_sync(
            m_queries.at(bus).get(), method.destination.c_str(), method.path.c_str(), method.interface.c_str(),
            method.member.c_str(), arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, ProbeBoundMs, nullptr, &raw));
        const Error error(raw);
        return reply != nullptr;
    };
    for (const Method &method : service.methods) {
        if (method.bus == bus && method.signature.empty() && method.interface.rfind("org.freedesktop.DBus", 0) != 0 &&
            reads(method.member) && answers(method, nullptr)) {
            probes.push_back({method, nullptr});
            return probes;
        }
    }
    for (const Method &method : service.methods) {
        if (method.bus != bus || method.interface.rfind("org.freedesktop.DBus", 0) == 0)
            continue;
        Method getAll{bus, method.destination, method.path, "org.freedesktop.DBus.Properties", "GetAll", "s"};
        Variant arguments = own(g_variant_new("(s)", method.interface.c_str()));
        if (answers(getAll, arguments.get())) {
            probes.push_back({getAll, std::move(arguments)});
            return probes;
        }
    }
    probes.push_back({{bus, destination, "/", "org.freedesktop.DBus.Introspectable", "Introspect", ""}, nullptr});
    return probes;
}

std::optional<std::string> Conductor::probeOnce(const std::vector<ProbeCall> &probes, double *slowest)
{
    for (const ProbeCall &probe : probes) {
        const gint64 start = g_get_monotonic_time();
        Variant reply;
        Error error;
        double milliseconds = 0;
        do {
            GError *raw = nullptr;
            reply = Variant(g_dbus_connection_call_sync(
                m_queries.at(probe.method.bus).get(), probe.method.destination.c_str(), probe.method.path.c_str(),
                probe.method.interface.c_str(), probe.method.member.c_str(), probe.arguments.get(), nullptr,
                G_DBUS_CALL_FLAGS_NONE, ProbeBoundMs, nullptr, &raw));
            error.reset(raw);
            milliseconds = static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
        } while (!reply && turnedAwayForNow(error.get()) && milliseconds < ProbeBoundMs);
        if (!reply)
            return "root's " + probe.method.name() + " got no answer within " + seconds(milliseconds) + ": " +
                   shown(error->message, 200);
        if (slowest)
            *slowest = std::max(*slowest, milliseconds);
    }
    return std::nullopt;
}

void Conductor::flood()
{
    std::printf("\nThe flood: per service, one connection of %s with up to %d calls in flight (%d in all) of its "
                "slowest and loudest methods of the sweep, while root probes it:\n",
                m_options.callers.front().shown().c_str(), m_options.floodInFlight, m_options.floodCalls);
    for (std::size_t target = 0; target < m_targets.size(); ++target) {
        const std::size_t before = m_findings.size();
        floodOne(target);
        // A service that no longer serves may hold up those that call it: later floods say so.
        for (std::size_t index = before; index < m_findings.size(); ++index) {
            if (m_findings[index].what.rfind("does not serve after its flood", 0) == 0)
                m_notServing.push_back(m_findings[index].program);
        }
    }
}

void Conductor::floodOne(std::size_t target)
{
    const Service &service = m_services[m_targets[target]];
    const std::string program = service.spec.program;
    const CallerSpec &caller = m_options.callers.front();
    // What the sweep measured of each call, as the first caller: how long the service itself took
    // to answer it, and what it added to the logs.
    struct Measured {
        std::size_t method;
        std::string label;
        double milliseconds;
        std::size_t logged;
    };
    std::vector<Measured> measured;
    for (const CallRecord &record : m_records) {
        if (record.target == target && record.caller == caller.shown() && record.outcome.fromService())
            measured.push_back({record.method, record.label, record.outcome.milliseconds, record.logged});
    }
    // The service's own methods do its work; the bus libraries answer the standard interfaces,
    // which only count where it has nothing else.
    const auto standard = [&](const Measured &call) {
        return service.methods[call.method].interface.rfind("org.freedesktop.DBus", 0) == 0;
    };
    if (!std::all_of(measured.begin(), measured.end(), standard))
        measured.erase(std::remove_if(measured.begin(), measured.end(), standard), measured.end());
    if (measured.empty()) {
        m_floodLines.push_back(program + ": not flooded, none of its methods reaches it as " + caller.shown() +
                               " (the bus refuses them all, or the sweep stopped before)");
        std::printf("  %s\n", m_floodLines.back().c_str());
        return;
    }
    // The slowest calls, which hold the service longest, and the loudest, which show whether what a
    // caller causes is rate limited, in turn. The calls of about 1 MiB (long strings, crowded
    // containers) come first among the slow: what the sweep measured of the others is mostly the
    // bus's time, and what a service holds of hundreds of them is what a flood must not make it keep.
    std::vector<Measured> slowest = measured, loudest;
    std::sort(slowest.begin(), slowest.end(), [](const Measured &a, const Measured &b) {
        const bool bigA = a.label == "1 MiB" || a.label == "32768 entries";
        const bool bigB = b.label == "1 MiB" || b.label == "32768 entries";
        return bigA != bigB ? bigA : a.milliseconds > b.milliseconds;
    });
    const std::string bus = service.methods[slowest.front().method].bus;
    auto onBus = [&](const Measured &call) { return service.methods[call.method].bus == bus; };
    slowest.erase(std::remove_if(slowest.begin(), slowest.end(), [&](const Measured &call) { return !onBus(call); }),
                  slowest.end());
    slowest.resize(std::min<std::size_t>(slowest.size(), 3));
    for (const Measured &call : measured) {
        if (call.logged > 0 && onBus(call))
            loudest.push_back(call);
    }
    std::sort(loudest.begin(), loudest.end(), [](const Measured &a, const Measured &b) { return a.logged > b.logged; });
    loudest.resize(std::min<std::size_t>(loudest.size(), 2));

    Target flooded{program, service.spec.pid, {}, {}, {}};
    std::vector<std::pair<std::size_t, std::string>> sequence;
    std::string names;
    auto add = [&](const Measured &call) {
        const Method &method = service.methods[call.method];
        auto known = std::find_if(flooded.methods.begin(), flooded.methods.end(), [&](const Method &m) {
            return m.path == method.path && m.interface == method.interface && m.member == method.member;
        });
        if (known == flooded.methods.end())
            known = flooded.methods.insert(flooded.methods.end(), method);
        sequence.emplace_back(static_cast<std::size_t>(known - flooded.methods.begin()), call.label);
        char figures[96];
        std::snprintf(figures, sizeof figures, " (%s, %.0f ms, %zu B)", call.label.c_str(), call.milliseconds,
                      call.logged);
        names += (names.empty() ? "" : ", ") + method.member + figures;
    };
    // Two loud calls to each slow one: a line written for every call shows even when only some
    // calls write it.
    for (std::size_t i = 0; i < slowest.size(); ++i) {
        add(slowest[i]);
        for (std::size_t j = 0; j < 2 && !loudest.empty(); ++j)
            add(loudest[(2 * i + j) % loudest.size()]);
    }
    const std::vector<ProbeCall> probes = probesFor(target, bus);
    std::string probeNames;
    for (const ProbeCall &probe : probes)
        probeNames += (probeNames.empty() ? "" : " and ") + probe.method.name();
    if (const auto failure = probeOnce(probes)) {
        addFinding(
            {"flood", program, service.spec.pid, "", "", "", "does not answer root before its flood: " + *failure, ""});
        m_floodLines.push_back(program + ": not flooded, it does not answer root");
        return;
    }

    Plan plan;
    plan.caller = caller.shown();
    plan.timeoutMs = m_options.floodTimeoutMs;
    plan.calls = m_options.floodCalls;
    plan.inFlight = m_options.floodInFlight;
    plan.sequence = sequence;
    plan.targets.push_back(flooded);

    std::vector<LogWatch> logs;
    std::vector<int> descriptors;
    for (const std::string &log : service.spec.logs) {
        descriptors.push_back(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
        logs.emplace_back(log, descriptors.back());
    }
    const long rssBefore = rssOf(service.spec.pid).value_or(0);
    const std::string calls = "the flood's calls: " + names;
    Probe probe{this, target, &probes, 0, false, false, 0, 0, rssBefore, std::nullopt, 0};
    probe.step();
    const gint64 start = g_get_monotonic_time();
    const CallerRun run = runCaller(caller, plan, "flood", "flood-" + std::to_string(target));
    const double floodSeconds = since(start);
    probe.stop = true;
    while (probe.busy)
        g_main_context_iteration(nullptr, TRUE);
    double slowestProbe = probe.slowest;
    const auto after = probeOnce(probes, &slowestProbe);
    std::vector<LogWatch::Growth> growths;
    std::string unusual;
    for (LogWatch &log : logs) {
        growths.push_back(log.take());
        if (const std::string lines = rareLines(growths.back().text); !lines.empty())
            unusual += log.path() + ", its lines of a kind written once during the flood:" + lines;
    }
    if (probe.failure)
        addFinding({"flood", program, service.spec.pid, calls, caller.shown(), "",
                    "stopped serving during its flood: " + *probe.failure, unusual});
    if (after)
        addFinding({"flood", program, service.spec.pid, calls, caller.shown(), "",
                    "does not serve after its flood: " + *after, probe.failure ? "" : unusual});
    for (const json::object &line : run.lines) {
        if (text(line, "type") == "finding")
            addFinding({"flood", program, service.spec.pid, text(line, "method"), text(line, "caller"),
                        text(line, "arguments"), text(line, "what"), ""});
    }

    // What the flood brought must be given back, but for what an allocator may keep of its peak:
    // waited for, up to a time-out.
    const long bound = rssBefore + RssHeldKiB;
    long rssAfter = rssOf(service.spec.pid).value_or(0);
    const gint64 waitStart = g_get_monotonic_time();
    while (rssAfter > bound && since(waitStart) < RssWaitSeconds) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(50000);
        rssAfter = rssOf(service.spec.pid).value_or(0);
    }
    if (rssAfter > bound)
        addFinding({"flood", program, service.spec.pid, calls, caller.shown(), "",
                    "kept the memory of its flood: VmRSS " + mib(rssBefore) + " before, " + mib(probe.peakRss) +
                        " at most during, " + mib(rssAfter) + " " + std::to_string(RssWaitSeconds) +
                        " s after (at most " + mib(bound) + ")",
                    ""});

    std::size_t logged = 0;
    for (std::size_t index = 0; index < logs.size(); ++index) {
        const LogWatch &log = logs[index];
        const LogWatch::Growth &growth = growths[index];
        logged += growth.bytes;
        if (growth.bytes > MaxFloodLogGrowth)
            addFinding({"flood", program, service.spec.pid, calls, caller.shown(), "",
                        "its log grew by " + std::to_string(growth.bytes) + " bytes with the flood's " +
                            std::to_string(plan.calls) + " calls (at most " + std::to_string(MaxFloodLogGrowth) +
                            ": what a caller causes is rate limited)",
                        log.path() + ":" + firstLines(growth.text, 6)});
        if (const auto raw = findRawCharacters(growth.text))
            addFinding({"flood", program, service.spec.pid, calls, caller.shown(), "",
                        "its log holds raw " + raw->names + " after its flood", log.path() + ":" + raw->lines});
    }
    for (const int descriptor : descriptors)
        ::close(descriptor);

    std::string outcome;
    for (const json::object &line : run.lines) {
        if (text(line, "type") != "flood")
            continue;
        char figures[256];
        std::snprintf(figures, sizeof figures, "%lld answered, %lld errors of the service (%lld refusals)",
                      static_cast<long long>(line.at("answered").as_int64()),
                      static_cast<long long>(line.at("serviceErrors").as_int64()),
                      static_cast<long long>(line.at("refused").as_int64()));
        outcome = figures;
        for (const auto &entry : line.at("busErrors").as_object())
            outcome +=
                ", " + std::to_string(entry.value().as_int64()) + " " + std::string(entry.key()) + " from the bus";
        const long long timedOut = line.at("timedOut").as_int64();
        if (timedOut > 0)
            outcome += ", " + std::to_string(timedOut) + " without answer";
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %.1f s on the %s bus; %s; root's %s answered %d times, the slowest in %s; VmRSS %s, at most "
                  "%s, then %s; its logs +%zu bytes",
                  program.c_str(), floodSeconds, bus.c_str(), outcome.c_str(), probeNames.c_str(), probe.answered,
                  (seconds(slowestProbe) + (probe.turnedAway > 0 ? " (sent again " + std::to_string(probe.turnedAway) +
                                                                       " times: the bus's queue for it was full)"
                                                                 : std::string()))
                      .c_str(),
                  mib(rssBefore).c_str(), mib(probe.peakRss).c_str(), mib(rssAfter).c_str(), logged);
    std::string stopped;
    for (const std::string &earlier : m_notServing)
        stopped += (stopped.empty() ? "" : ", ") + earlier;
    m_floodLines.push_back(std::string(line) + "\n    calls: " + names +
                           (stopped.empty() ? "" : "\n    (flooded after these stopped serving: " + stopped + ")"));
    std::printf("  %s\n", m_floodLines.back().c_str());
    std::fflush(stdout);
}

void Conductor::checkStillThere(const char *phase)
{
    for (const std::size_t index : m_targets) {
        const Service &service = m_services[index];
        if (!alive(service.spec.pid)) {
            addFinding({phase, service.spec.program, service.spec.pid, "", "", "",
                        "its process is gone (a crash, or it ended)", ""});
            continue;
        }
        for (const Link &link : service.links) {
            for (const std::string &name : link.names) {
                const auto owner = ownerOf(m_queries.at(link.bus).get(), name);
                if (owner != link.unique)
                    addFinding({phase, service.spec.program, service.spec.pid, "", "", "",
                                "no longer owns " + name + " on the " + link.bus +
                                    " bus (owner now: " + owner.value_or("none") + ", before: " + link.unique + ")",
                                ""});
            }
        }
    }
}

void Conductor::addFinding(Finding finding)
{
    m_findings.push_back(std::move(finding));
}

std::string Conductor::methodWhere(const CallRecord &record) const
{
    return m_services[m_targets[record.target]].methods[record.method].where();
}

void Conductor::addCallFinding(const std::string &phase, const CallRecord &record, const std::string &what,
                               const std::string &evidence)
{
    const Service &service = m_services[m_targets[record.target]];
    addFinding({phase, service.spec.program, service.spec.pid, methodWhere(record), record.caller,
                record.label + " " + record.arguments, what, evidence});
}

void Conductor::printSummary() const
{
    std::printf("\nThe sweep, per service (calls of every caller; refusals are errors that refuse the caller):\n");
    for (std::size_t target = 0; target < m_targets.size(); ++target) {
        const Service &service = m_services[m_targets[target]];
        std::size_t calls = 0, answered = 0, errors = 0, refused = 0, bus = 0, timedOut = 0;
        const CallRecord *slowest = nullptr;
        for (const CallRecord &record : m_records) {
            if (record.target != target)
                continue;
            ++calls;
            answered += record.outcome.outcome == Outcome::Answered;
            errors += record.outcome.outcome == Outcome::ServiceError;
            refused += record.outcome.refused();
            bus += record.outcome.outcome == Outcome::BusError;
            timedOut += record.outcome.outcome == Outcome::TimedOut;
            if (record.outcome.fromService() &&
                (!slowest || record.outcome.milliseconds > slowest->outcome.milliseconds))
                slowest = &record;
        }
        std::string times;
        const auto swept = m_sweptSeconds.find(target);
        if (swept != m_sweptSeconds.end()) {
            for (const auto &[caller, time] : swept->second)
                times += (times.empty() ? "" : ", ") + seconds(time * 1000) + " as " + caller;
        }
        std::printf("  %s: %zu methods, %zu calls (%s): %zu answered, %zu errors of the service (%zu refusals), %zu "
                    "refused by the bus, %zu without answer%s%s\n",
                    service.spec.program.c_str(), service.methods.size(), calls, times.c_str(), answered, errors,
                    refused, bus, timedOut, slowest ? "; slowest " : "",
                    slowest ? (service.methods[slowest->method].name() + " (" + slowest->label + ", " +
                               seconds(slowest->outcome.milliseconds) + ")")
                                  .c_str()
                            : "");
    }
    for (const std::string &stopped : m_stopped)
        std::printf("  stopped: %s\n", stopped.c_str());
    std::printf("\nCost:");
    for (const auto &[phase, time] : m_phaseSeconds)
        std::printf(" %s %.1f s;", phase.c_str(), time);
    std::printf("\n");
    if (m_findings.empty()) {
        std::printf("\nNothing found.\n");
        return;
    }
    std::printf("\nFAILED: %zu findings\n", m_findings.size());
    for (const Finding &finding : m_findings) {
        std::printf("\n[%s] %s%s%s\n", finding.phase.c_str(), finding.program.c_str(),
                    finding.pid ? (" (pid " + std::to_string(finding.pid) + ")").c_str() : "",
                    finding.what.empty() ? "" : (": " + finding.what).c_str());
        if (!finding.method.empty())
            std::printf("    method: %s\n", finding.method.c_str());
        if (!finding.caller.empty())
            std::printf("    caller: %s\n", finding.caller.c_str());
        if (!finding.arguments.empty())
            std::printf("    arguments: %s\n", finding.arguments.c_str());
        if (!finding.evidence.empty())
            std::printf("    evidence: %s\n", finding.evidence.c_str());
    }
}

} // namespace Sweep
