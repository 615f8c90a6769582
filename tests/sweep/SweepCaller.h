#pragma once
// The sweep's caller: a process of another user (it runs under setpriv) that calls every method
// of the plan with each of its hostile arguments. The services are called at once, each one call
// at a time, so that what a service's log gains after an answer is that call's doing. It reports
// every call and what it found.

#include "CallOutcome.h"
#include "HostileValues.h"
#include "LogWatch.h"
#include "Plan.h"
#include "Report.h"

#include <map>
#include <memory>
#include <vector>

namespace Sweep {

class SweepCaller {
public:
    explicit SweepCaller(Plan plan);
    ~SweepCaller();

    /// Calls everything; returns when every service is done or stopped answering.
    void run();

    /// What a log may gain with one call.
    static constexpr std::size_t MaxLogGrowth = 1024;

private:
    struct TargetState {
        std::size_t method = 0;
        std::size_t call = 0;
        std::vector<HostileCall> calls;
        std::vector<std::string> shownArguments;
        std::vector<LogWatch> logs;
        /// A call the service itself answered, sent again to ask whether it still answers.
        Message liveness;
        bool finished = false;
    };
    struct Pending;

    GDBusConnection *connectionFor(const std::string &bus);
    void next(std::size_t target);
    void send(std::size_t target, Message message, std::string label, bool wellFormed, bool liveness);
    static void onReply(GObject *source, GAsyncResult *result, gpointer data);
    void answered(Pending &pending, const CallOutcome &outcome);
    /// Checks what the target's logs gained with the call; returns how many bytes.
    std::size_t checkLogs(std::size_t target, const Pending &pending);
    void stop(std::size_t target, const std::string &reason);
    void finding(std::size_t target, const std::string &label, const std::string &arguments, const std::string &what,
                 const std::string &evidence = {});
    Message messageFor(const Method &method, const HostileCall &call) const;

    Plan m_plan;
    Report m_report;
    std::map<std::string, Connection> m_connections;
    std::vector<TargetState> m_states;
    std::size_t m_running = 0;
    gint64 m_start = 0;
    GMainLoop *m_loop;
    int m_nullDevice;
};

} // namespace Sweep
