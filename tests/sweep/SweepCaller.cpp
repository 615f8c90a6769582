#include "SweepCaller.h"

#include "Text.h"

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

namespace json = boost::json;

namespace Sweep {

struct SweepCaller::Pending {
    SweepCaller *caller;
    std::size_t target;
    std::size_t method;
    std::size_t call;
    std::string label;
    bool wellFormed;
    bool liveness;
    Message message;
    guint32 serial = 0;
    gint64 start = 0;
};

SweepCaller::SweepCaller(Plan plan)
    : m_plan(std::move(plan))
    , m_report(m_plan.reportDescriptor)
    , m_loop(g_main_loop_new(nullptr, FALSE))
    , m_nullDevice(::open("/dev/null", O_RDONLY | O_CLOEXEC))
{
    for (const Target &target : m_plan.targets) {
        TargetState state;
        for (std::size_t i = 0; i < target.logs.size(); ++i)
            state.logs.emplace_back(target.logs[i], target.logDescriptors[i]);
        m_states.push_back(std::move(state));
    }
}

SweepCaller::~SweepCaller()
{
    g_main_loop_unref(m_loop);
    ::close(m_nullDevice);
}

GDBusConnection *SweepCaller::connectionFor(const std::string &bus)
{
    auto found = m_connections.find(bus);
    if (found == m_connections.end()) {
        found = m_connections.emplace(bus, connectTo(addressOf(bus))).first;
        m_report.write(
            {{"type", "connection"}, {"bus", bus}, {"name", g_dbus_connection_get_unique_name(found->second.get())}});
    }
    return found->second.get();
}

void SweepCaller::run()
{
    // Both connections exist before the first call, so that the conductor knows them all.
    connectionFor("system");
    connectionFor("session");
    m_start = g_get_monotonic_time();
    m_running = m_states.size();
    for (std::size_t target = 0; target < m_states.size(); ++target)
        next(target);
    if (m_running > 0)
        g_main_loop_run(m_loop);
}

Message SweepCaller::messageFor(const Method &method, const HostileCall &call) const
{
    Message message(g_dbus_message_new_method_call(method.destination.c_str(), method.path.c_str(),
                                                   method.interface.c_str(), method.member.c_str()));
    g_dbus_message_set_body(message.get(), call.body.get());
    if (call.carriesDescriptor) {
        GUnixFDList *descriptors = g_unix_fd_list_new();
        g_unix_fd_list_append(descriptors, m_nullDevice, nullptr);
        g_dbus_message_set_unix_fd_list(message.get(), descriptors);
        g_object_unref(descriptors);
    }
    return message;
}

void SweepCaller::next(std::size_t target)
{
    TargetState &state = m_states[target];
    const Target &plan = m_plan.targets[target];
    while (state.method < plan.methods.size() && state.call >= state.calls.size()) {
        if (!state.calls.empty()) {
            ++state.method;
            state.call = 0;
            state.calls.clear();
            state.shownArguments.clear();
            if (state.method >= plan.methods.size())
                break;
        }
        state.calls = hostileCalls(plan.methods[state.method].signature);
        for (const HostileCall &call : state.calls) {
            gchar *printed = g_variant_print(call.body.get(), TRUE);
            state.shownArguments.push_back(shown(printed, 160));
            g_free(printed);
        }
    }
    if (state.method >= plan.methods.size()) {
        if (!state.finished) {
            state.finished = true;
            m_report.write({{"type", "done"},
                            {"target", target},
                            {"seconds", static_cast<double>(g_get_monotonic_time() - m_start) / 1e6}});
            if (--m_running == 0)
                g_main_loop_quit(m_loop);
        }
        return;
    }
    const HostileCall &call = state.calls[state.call];
    send(target, messageFor(plan.methods[state.method], call), call.label, call.wellFormed, false);
}

void SweepCaller::send(std::size_t target, Message message, std::string label, bool wellFormed, bool liveness)
{
    const TargetState &state = m_states[target];
    const Method &method = m_plan.targets[target].methods[state.method];
    auto *pending =
        new Pending{this, target, state.method, state.call, std::move(label), wellFormed, liveness, std::move(message)};
    pending->start = g_get_monotonic_time();
    g_dbus_connection_send_message_with_reply(connectionFor(method.bus), pending->message.get(),
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, m_plan.timeoutMs, &pending->serial,
                                              nullptr, &SweepCaller::onReply, pending);
}

void SweepCaller::onReply(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
    GError *raw = nullptr;
    Message reply(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw));
    const Error error(raw);
    pending->caller->answered(*pending, outcomeOf(reply.get(), error.get(), pending->start));
}

void SweepCaller::answered(Pending &pending, const CallOutcome &outcome)
{
    TargetState &state = m_states[pending.target];
    const Target &target = m_plan.targets[pending.target];
    const Method &method = target.methods[pending.method];
    const std::string &arguments = pending.liveness ? std::string() : state.shownArguments[pending.call];
    if (pending.liveness) {
        if (outcome.fromService()) {
            ++state.call;
            next(pending.target);
        } else {
            stop(pending.target, "after a call without answer, " + method.name() + " got " + outcome.shown());
        }
        return;
    }
    const std::size_t logged = checkLogs(pending.target, pending);
    m_report.write({{"type", "call"},
                    {"target", pending.target},
                    {"method", pending.method},
                    {"label", pending.label},
                    {"arguments", arguments},
                    {"bus", method.bus},
                    {"serial", pending.serial},
                    {"outcome", nameOf(outcome.outcome)},
                    {"error", outcome.errorName},
                    {"message", shown(outcome.errorMessage, 160)},
                    {"ms", outcome.milliseconds},
                    {"log", logged}});
    if (!state.liveness && outcome.fromService())
        state.liveness = Message(g_dbus_message_copy(pending.message.get(), nullptr));

    // The bus libraries answer Peer themselves, whatever the arguments.
    if (!pending.wellFormed && outcome.outcome == Outcome::Answered && method.interface != "org.freedesktop.DBus.Peer")
        finding(pending.target, pending.label, arguments,
                "answered a call of the wrong signature (" + pending.label + ") as if it were right");
    if (outcome.outcome == Outcome::TimedOut) {
        finding(pending.target, pending.label, arguments,
                "gave no answer within " + std::to_string(m_plan.timeoutMs / 1000) + " s");
        if (!state.liveness) {
            stop(pending.target, "it never answered a call of this caller");
            return;
        }
        // One call without answer shows the method's fault; its other calls would only wait as long.
        state.call = state.calls.size() - 1;
        // Whether it answers at all any more decides whether the rest of its methods can be swept.
        Message again(g_dbus_message_copy(state.liveness.get(), nullptr));
        send(pending.target, std::move(again), "liveness", true, true);
        return;
    }
    if (outcome.outcome == Outcome::BusError && (outcome.errorName == "org.freedesktop.DBus.Error.LimitsExceeded" ||
                                                 outcome.errorName == "org.freedesktop.DBus.Error.NoReply" ||
                                                 outcome.errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                                 outcome.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner")) {
        finding(pending.target, pending.label, arguments, "stopped answering: the bus said " + outcome.shown());
        stop(pending.target, "the bus answers for it: " + outcome.shown());
        return;
    }
    if (outcome.outcome == Outcome::Failed) {
        finding(pending.target, pending.label, arguments, "the call failed: " + outcome.shown());
        stop(pending.target, "the caller's connection failed: " + outcome.shown());
        return;
    }
    ++state.call;
    next(pending.target);
}

std::size_t SweepCaller::checkLogs(std::size_t target, const Pending &pending)
{
    std::size_t logged = 0;
    TargetState &state = m_states[target];
    const std::string &arguments = state.shownArguments[pending.call];
    for (LogWatch &log : state.logs) {
        const LogWatch::Growth growth = log.take();
        logged += growth.bytes;
        if (growth.bytes > MaxLogGrowth)
            finding(target, pending.label, arguments,
                    "its log grew by " + std::to_string(growth.bytes) + " bytes with this call (at most " +
                        std::to_string(MaxLogGrowth) + ")",
                    log.path() + ":" + firstLines(growth.text));
        if (const auto raw = findRawCharacters(growth.text))
            finding(target, pending.label, arguments, "its log holds raw " + raw->names + " after this call",
                    log.path() + ":" + raw->lines);
    }
    return logged;
}

void SweepCaller::stop(std::size_t target, const std::string &reason)
{
    TargetState &state = m_states[target];
    const std::size_t left = m_plan.targets[target].methods.size() - state.method;
    m_report.write({{"type", "stopped"}, {"target", target}, {"reason", reason}, {"methodsLeft", left}});
    state.method = m_plan.targets[target].methods.size();
    state.calls.clear();
    next(target);
}

void SweepCaller::finding(std::size_t target, const std::string &label, const std::string &arguments,
                          const std::string &what, const std::string &evidence)
{
    const Target &plan = m_plan.targets[target];
    m_report.write({{"type", "finding"},
                    {"phase", "sweep"},
                    {"program", plan.program},
                    {"pid", plan.pid},
                    {"method", plan.methods[m_states[target].method].where()},
                    {"caller", m_plan.caller},
                    {"arguments", label + " " + arguments},
                    {"what", what},
                    {"evidence", evidence}});
}

} // namespace Sweep
