#include "FloodCaller.h"

#include "Text.h"

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace json = boost::json;

namespace Sweep {
namespace {

struct FloodPending {
    FloodCaller *caller;
    std::size_t planned;
    gint64 start;
};

} // namespace

FloodCaller::FloodCaller(Plan plan)
    : m_plan(std::move(plan))
    , m_report(m_plan.reportDescriptor)
    , m_connection(connectTo(addressOf(m_plan.targets.at(0).methods.at(0).bus)))
    , m_loop(g_main_loop_new(nullptr, FALSE))
    , m_nullDevice(::open("/dev/null", O_RDONLY | O_CLOEXEC))
{
    const Target &target = m_plan.targets[0];
    for (const auto &[method, label] : m_plan.sequence) {
        for (HostileCall &call : hostileCalls(target.methods.at(method).signature)) {
            if (call.label == label) {
                m_calls.push_back({method, std::move(call)});
                break;
            }
        }
    }
    if (m_calls.empty())
        throw std::runtime_error("the flood's plan names no call");
    m_report.write({{"type", "connection"},
                    {"bus", target.methods[0].bus},
                    {"name", g_dbus_connection_get_unique_name(m_connection.get())}});
}

FloodCaller::~FloodCaller()
{
    g_main_loop_unref(m_loop);
    ::close(m_nullDevice);
}

void FloodCaller::run()
{
    m_start = g_get_monotonic_time();
    fill();
    if (m_inFlight > 0)
        g_main_loop_run(m_loop);
    json::object busErrors, busMessages;
    for (const auto &[name, count] : m_busErrors)
        busErrors[name] = count;
    for (const auto &[name, message] : m_busMessages)
        busMessages[name] = message;
    m_report.write({{"type", "flood"},
                    {"sent", m_sent},
                    {"answered", m_answered},
                    {"serviceErrors", m_serviceErrors},
                    {"refused", m_refused},
                    {"timedOut", m_timedOut},
                    {"failed", m_failed},
                    {"busErrors", std::move(busErrors)},
                    {"busMessages", std::move(busMessages)},
                    {"slowestMs", m_slowest},
                    {"seconds", static_cast<double>(g_get_monotonic_time() - m_start) / 1e6}});
}

void FloodCaller::fill()
{
    const Target &target = m_plan.targets[0];
    while (m_inFlight < m_plan.inFlight && m_sent < m_plan.calls) {
        const std::size_t index = static_cast<std::size_t>(m_sent) % m_calls.size();
        const Planned &planned = m_calls[index];
        const Method &method = target.methods[planned.method];
        Message message(g_dbus_message_new_method_call(method.destination.c_str(), method.path.c_str(),
                                                       method.interface.c_str(), method.member.c_str()));
        g_dbus_message_set_body(message.get(), planned.call.body.get());
        if (planned.call.carriesDescriptor) {
            GUnixFDList *descriptors = g_unix_fd_list_new();
            g_unix_fd_list_append(descriptors, m_nullDevice, nullptr);
            g_dbus_message_set_unix_fd_list(message.get(), descriptors);
            g_object_unref(descriptors);
        }
        auto *pending = new FloodPending{this, index, g_get_monotonic_time()};
        g_dbus_connection_send_message_with_reply(m_connection.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                  m_plan.timeoutMs, nullptr, nullptr, &FloodCaller::onReply, pending);
        ++m_sent;
        ++m_inFlight;
    }
    if (m_inFlight == 0)
        g_main_loop_quit(m_loop);
}

void FloodCaller::onReply(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<FloodPending> pending(static_cast<FloodPending *>(data));
    GError *raw = nullptr;
    Message reply(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw));
    const Error error(raw);
    FloodCaller &caller = *pending->caller;
    caller.answered(outcomeOf(reply.get(), error.get(), pending->start), caller.m_calls[pending->planned]);
}

void FloodCaller::answered(const CallOutcome &outcome, const Planned &planned)
{
    --m_inFlight;
    m_slowest = std::max(m_slowest, outcome.milliseconds);
    switch (outcome.outcome) {
    case Outcome::Answered:
        ++m_answered;
        break;
    case Outcome::ServiceError:
        ++m_serviceErrors;
        m_refused += outcome.refused() ? 1 : 0;
        break;
    case Outcome::BusError:
        if (++m_busErrors[outcome.errorName] == 1)
            m_busMessages[outcome.errorName] = shown(outcome.errorMessage, 160);
        break;
    case Outcome::TimedOut:
    case Outcome::Failed: {
        const bool timedOut = outcome.outcome == Outcome::TimedOut;
        if ((timedOut ? ++m_timedOut : ++m_failed) == 1) {
            const Target &target = m_plan.targets[0];
            gchar *printed = g_variant_print(planned.call.body.get(), TRUE);
            m_report.write({{"type", "finding"},
                            {"phase", "flood"},
                            {"program", target.program},
                            {"pid", target.pid},
                            {"method", target.methods[planned.method].where()},
                            {"caller", m_plan.caller},
                            {"arguments", planned.call.label + " " + shown(printed, 160)},
                            {"what", timedOut ? "gave no answer within " + std::to_string(m_plan.timeoutMs / 1000) +
                                                    " s (the first of the flood's calls without one)"
                                              : "the call failed: " + outcome.shown()},
                            {"evidence", ""}});
            g_free(printed);
        }
        break;
    }
    }
    fill();
}

} // namespace Sweep
