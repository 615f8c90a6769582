#pragma once
// Root's side of the sweep and the flood: finds what every service exports, runs the callers as
// the other users, watches both buses and the services' processes and logs while they call, and
// reports what went wrong, naming the service, method, caller and arguments, with the evidence.

#include "BusMonitor.h"
#include "CallOutcome.h"
#include "Discovery.h"
#include "LogWatch.h"
#include "Plan.h"

#include <boost/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Sweep {

/// A caller of the sweep: a user id and the supplementary groups of its process.
struct CallerSpec {
    std::string label;
    uid_t uid = 0;
    std::vector<gid_t> groups;
    /// "nobody (65534)"
    std::string shown() const { return label + " (" + std::to_string(uid) + ")"; }
};

struct ConductorOptions {
    std::string services;
    std::string work;
    std::string self;
    std::vector<CallerSpec> callers;
    /// The notifiers' names: a call to one of them is a notification.
    std::vector<std::string> notifiers;
    int sweepTimeoutMs = 10000;
    int floodCalls = 300;
    int floodInFlight = 256;
    int floodTimeoutMs = 30000;
};

class Conductor {
public:
    explicit Conductor(ConductorOptions options);
    ~Conductor();

    /// Everything; returns the exit status (0: nothing found).
    int run();

    /// What the flood's calls may add to a service's log together: the few lines a minute that the
    /// rate limits let through for the caller.
    static constexpr std::size_t MaxFloodLogGrowth = 8 * 1024;
    /// How long root's probe may wait for an answer during and after a flood.
    static constexpr int ProbeBoundMs = 10000;

private:
    struct Finding {
        std::string phase;
        std::string program;
        pid_t pid = 0;
        std::string method;
        std::string caller;
        std::string arguments;
        std::string what;
        std::string evidence;
    };
    struct CallRecord {
        std::size_t target = 0;
        std::size_t method = 0;
        std::string caller;
        std::string label;
        std::string arguments;
        std::string bus;
        guint32 serial = 0;
        CallOutcome outcome;
        std::size_t logged = 0;
    };
    struct CallerRun {
        std::map<std::string, std::string> connections; // bus -> unique name
        std::vector<boost::json::object> lines;
    };
    /// A root call that shows whether a service still serves: Ping, and one real method.
    struct ProbeCall {
        Method method;
        Variant arguments;
    };
    struct Probe;

    void discoverServices();
    void sweep();
    CallerRun runCaller(const CallerSpec &caller, const Plan &plan, const char *mode, const std::string &name);
    void collect(const CallerSpec &caller, const CallerRun &run);
    void analyse(const std::vector<CallerRun> &runs);
    void flood();
    void floodOne(std::size_t target);
    std::vector<ProbeCall> probesFor(std::size_t target, const std::string &bus);
    std::optional<std::string> probeOnce(const std::vector<ProbeCall> &probes, double *slowest = nullptr);
    void checkStillThere(const char *phase);
    void addFinding(Finding finding);
    void addCallFinding(const std::string &phase, const CallRecord &record, const std::string &what,
                        const std::string &evidence = {});
    std::string methodWhere(const CallRecord &record) const;
    std::optional<std::size_t> targetOfConnection(const std::string &bus, const std::string &unique) const;
    void printSummary() const;

    ConductorOptions m_options;
    std::map<std::string, Connection> m_queries;
    std::vector<Service> m_services;
    /// The services with methods, by index into m_services: the sweep's targets.
    std::vector<std::size_t> m_targets;
    std::vector<std::vector<int>> m_logDescriptors;
    std::atomic<std::uint64_t> m_sequence{0};
    std::vector<std::unique_ptr<BusMonitor>> m_monitors;
    std::vector<CallRecord> m_records;
    std::vector<Finding> m_findings;
    std::vector<std::string> m_stopped;
    /// How long each target's sweep took, by caller.
    std::map<std::size_t, std::map<std::string, double>> m_sweptSeconds;
    std::vector<std::string> m_floodLines;
    /// The services that did not serve after their floods.
    std::vector<std::string> m_notServing;
    std::map<std::string, double> m_phaseSeconds;
};

} // namespace Sweep
