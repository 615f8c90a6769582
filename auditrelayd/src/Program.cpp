/*
 * Runs the program in one of two modes chosen by the command line. Without an event to log it
 * becomes the daemon: runDaemon sets up the log, the writer, the bus name and the audit relay,
 * runs the main loop until a signal or the loss of the name ends it, then takes everything down in
 * a fixed order. With an event it is a client that sends one message over the bus and, if that
 * fails, writes to the log itself. The main loop callbacks share one Daemon struct that lives on
 * runDaemon's stack.
 */
#include "Program.h"

#include "AuditRelay.h"
#include "ConnectionFilters.h"
#include "EventPipeline.h"
#include "EventTable.h"
#include "JournalService.h"
#include "JournalWriter.h"
#include "ProcessInfo.h"
#include "UserSession.h"
#include "log/RingLog.h"

#include <auditrelayd-dbus.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <glib-unix.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Auditrelayd {
namespace {

constexpr const char *DefaultConfigPath = "/etc/zyl/auditrelayd.conf";
constexpr std::size_t MaxClientMessage = 8191;
// A pause of one second follows each failed attempt but the last, so the pauses add up to two
// seconds.
constexpr int ClientAttempts = 3;

// The option parser stores newly allocated strings here, which the struct owns. Pass it by
// reference: a copy would free them twice.
struct Options {
    gchar *logEvent = nullptr;
    gchar *level = nullptr;
    gboolean showEvents = FALSE;
    gchar *busType = nullptr;
    gchar *config = nullptr;
    gchar *logFile = nullptr;

    ~Options()
    {
        g_free(logEvent);
        g_free(level);
        g_free(busType);
        g_free(config);
        g_free(logFile);
    }
};

// Filled from the options before either mode starts. exitCode is the exception: onNameLost sets it
// while the loop runs, and runDaemon returns it.
struct ProcessSettings {
    std::string configPath = DefaultConfigPath;
    std::string logPath = DefaultLogPath;
    GBusType bus = G_BUS_TYPE_SYSTEM;
    int exitCode = 0;
};

// Callback data for the signal, bus and audit sources. The pointers are borrowed from runDaemon,
// which must remove those sources before the struct goes. An auditSource of 0 means no source is
// attached.
struct Daemon {
    ProcessSettings *settings;
    GMainLoop *loop;
    ConnectionFilters *filters;
    JournalService *service;
    AuditState *audit = nullptr;
    guint auditSource = 0;
};

gboolean onAuditMessage(gint, GIOCondition condition, gpointer data)
{
    auto *daemon = static_cast<Daemon *>(data);
    if (read_audit_message(condition, daemon->audit))
        return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep runDaemon from
    // removing it a second time. The audit state itself stays until shutdown.
    daemon->auditSource = 0;
    return G_SOURCE_REMOVE;
}

void startAuditRelay(Daemon &daemon)
{
    const EventTypeEntry &entry = event_types()[EVENT_AUDIT_EACCES];
    if (!entry.supported || !entry.enabled)
        return;
    daemon.audit = audit_init(daemon.settings->configPath.c_str());
    // The relay is optional: without it the daemon still serves events from the bus.
    if (!daemon.audit) {
        g_warning("Can't initialize audit. Kernel audit events won't be logged.");
        return;
    }
    // Set before the descriptor is watched, so that the first message already finds the filters.
    daemon.audit->filters = daemon.filters;
    daemon.auditSource =
        g_unix_fd_add(daemon.audit->connection->fd(),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL), onAuditMessage, &daemon);
}

// GLib calls this from the main loop, not in signal context. The source is kept because runDaemon
// removes it by id after the loop, and that id must still be valid.
gboolean onSignal(gpointer data)
{
    static const char text[] = "Got a signal. Exiting.\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    g_main_loop_quit(static_cast<Daemon *>(data)->loop);
    return G_SOURCE_CONTINUE;
}

// GLib calls this before it requests the name, so the service has been started by the time clients
// can reach it under that name.
void onBusAcquired(GDBusConnection *connection, const gchar *, gpointer data)
{
    static_cast<Daemon *>(data)->service->start(connection);
}

// Also called when no bus connection can be made. Quitting only marks the loop, which returns
// after this callback, so the exit code set last still counts.
void onNameLost(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *daemon = static_cast<Daemon *>(data);
    g_warning("Can't register D-Bus name \"%s\". Exiting.", name);
    g_main_loop_quit(daemon->loop);
    daemon->settings->exitCode = 1;
}

int runDaemon(ProcessSettings &process)
{
    if (load_config(process.configPath.c_str()) != 0)
        return 1;
    if (open_log(process.logPath.c_str(), 0) != 0) {
        g_warning("Can't open auditrelayd log-file. Exiting.");
        // The configuration has been loaded by now, so its event lists are released on this way
        // out too.
        free_event_lists();
        return 1;
    }
    // Raising the priority needs privileges; without them the daemon goes on at its normal one.
    if (setpriority(PRIO_PROCESS, 0, -19) != 0)
        g_warning("setpriority(): %s", g_strerror(errno));

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    auto users = std::make_unique<UserDirectory>();
    auto writer = std::make_unique<JournalWriter>(g_main_context_default());
    // The writer is in place before the service and the audit relay, the two sources of events,
    // are started.
    set_event_writer(writer.get());
    ConnectionFilters filters;
    auto service = std::make_unique<JournalService>(filters, loop);
    Daemon daemon{&process, loop, &filters, service.get()};
    const guint term = g_unix_signal_add(SIGTERM, onSignal, &daemon);
    const guint interrupt = g_unix_signal_add(SIGINT, onSignal, &daemon);
    // With DO_NOT_QUEUE a name that already has an owner leads to onNameLost instead of a wait, so
    // a second daemon exits with code 1.
    const guint owner = g_bus_own_name(process.bus, BusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBusAcquired,
                                       nullptr, onNameLost, &daemon, nullptr);
    startAuditRelay(daemon);
    g_main_loop_run(loop);

    // The loop has ended, but these registrations still point to the local daemon struct and must
    // go before it does.
    g_bus_unown_name(owner);
    g_source_remove(term);
    g_source_remove(interrupt);
    if (daemon.auditSource)
        g_source_remove(daemon.auditSource);
    // Joins the rule threads before the audit connection goes.
    if (daemon.audit)
        close_audit_relay(daemon.audit);
    g_main_loop_unref(loop);
    // No more events come in; what is queued is written before the log closes.
    service.reset();
    // The global pointer is cleared before the writer is destroyed, so that it never refers to a
    // dead object.
    set_event_writer(nullptr);
    writer.reset();
    users.reset();
    close_log();
    free_event_lists();
    g_info("The daemon is terminated.");
    return process.exitCode;
}

// The option parser has already taken its options out of argv, so "-l ID disk full" gives "disk
// full". No words give an empty message. The limit counts bytes of the joined text.
std::string joinedMessage(int argc, char **argv)
{
    std::string message;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            message += ' ';
        message += argv[i];
    }
    return valid_utf8_prefix(message, MaxClientMessage);
}

// An empty result means the bus gave no answer and the caller may fall back to the log file. A
// status, even a failing one, is the service's answer and ends the attempts.
std::optional<int> sendOverBus(const ProcessSettings &process, int type, std::uint8_t level, const std::string &message)
{
    GError *error = nullptr;
    SystemLogs *proxy =
        system_logs_proxy_new_for_bus_sync(process.bus, G_DBUS_PROXY_FLAGS_NONE, BusName, ObjectPath, nullptr, &error);
    if (!proxy) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gint status = 0;
    const gboolean sent = system_logs_call_send_event_sync(proxy, static_cast<guint>(type), level, message.c_str(),
                                                           &status, nullptr, &error);
    g_object_unref(proxy);
    if (!sent) {
        g_clear_error(&error);
        return std::nullopt;
    }
    g_debug("D-Bus sendEvent() returned %u", static_cast<unsigned>(status));
    return status;
}

// The caller must have loaded the configuration and opened the log; this closes the log again. The
// status is negated to make the exit code, as for a status received over the bus.
int writeDirectly(int type, std::uint8_t level, const std::string &message, std::uint64_t usec)
{
    proc_info info;
    // Following the parent records the program that ran this client. The result is not checked:
    // when the facts cannot be had, info keeps its defaults and the event is still written.
    collect_proc_info(own_credentials(), info, true);
    info.security_context = get_event_role(static_cast<std::uint32_t>(type));
    get_current_user_uuid(info.cur_user_uuid);
    const SenderIdentity self = SenderIdentity::self();
    const int status = process_event(usec, static_cast<std::uint32_t>(type), level, SOURCE_PROCESS, info, message,
                                     nullptr, nullptr, &self);
    close_log();
    return -status;
}

// Exit codes made here are 2 for an unknown event type, 1 for an unknown level and 3 when the
// configuration or the log cannot be used. Otherwise the code is the negated status of the event.
int runClient(const ProcessSettings &process, const Options &options, int argc, char **argv)
{
    const std::string message = joinedMessage(argc, argv);
    const int type = find_event_type(options.logEvent);
    if (type < 0) {
        std::fprintf(stderr, "Unknown event type.\n\n");
        show_events(stderr);
        return 2;
    }
    std::uint8_t level = INFO_LEVEL;
    if (options.level) {
        struct {
            const char *name;
            std::uint8_t value;
        } const levels[] = {
            {"info", INFO_LEVEL}, {"warning", WARN_LEVEL}, {"alert", ALERT_LEVEL}, {"debug", DEBUG_LEVEL}};
        // Zero stands for "no match", so none of the level constants may be 0.
        level = 0;
        for (const auto &candidate : levels) {
            if (g_ascii_strcasecmp(options.level, candidate.name) == 0)
                level = candidate.value;
        }
        if (level == 0) {
            std::fprintf(stderr,
                         "Unsupported event importance level: \"%s\". Can be \"info\", \"warning\", \"alert\" or "
                         "\"debug\".\n",
                         options.level);
            return 1;
        }
    }
    // Taken once before the attempts, so that waiting for the lock does not shift the time a
    // direct write records.
    const std::uint64_t usec = now_usec();
    for (int attempt = 0; attempt < ClientAttempts; ++attempt) {
        // The bus is tried again in each round: a daemon that holds the log's lock may by then be
        // ready to take the event.
        if (const auto status = sendOverBus(process, type, level, message))
            return -*status;
        g_debug("Can't send event via D-Bus. Falling back to direct write.");
        if (load_config(process.configPath.c_str()) != 0)
            return 3;
        // LOCK_NB makes a held lock fail at once, so that the next round can go back to the bus
        // rather than block here.
        if (open_log(process.logPath.c_str(), LOCK_NB) == 0)
            return writeDirectly(type, level, message, usec);
        // errno must still be the one open_log left, so no other call may come between. Only a
        // held lock is worth another attempt.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            g_warning("Can't open auditrelayd log-file. Exiting.");
            return 3;
        }
        g_debug("The log-file was locked. Retrying.");
        if (attempt + 1 < ClientAttempts)
            sleep(1);
    }
    g_warning("Can't open auditrelayd log-file. Exiting.");
    return 3;
}

} // namespace

int run_program(int argc, char **argv)
{
    // GLib writes its texts (the option parser's, the key file's, every log line) in the locale's
    // character set: without the environment's locale its quotation marks come out as "?".
    std::setlocale(LC_ALL, "");
    // Declared before the option table, which holds the addresses of its fields for the parser to
    // fill.
    Options options;
    const GOptionEntry entries[] = {
        {"log-event", 'l', 0, G_OPTION_ARG_STRING, &options.logEvent, "Log the event", "Event-ID"},
        {"level", 'i', 0, G_OPTION_ARG_STRING, &options.level,
         "The event importance level: \"info\" (default),\n                               \"warning\", \"alert\" or "
         "\"debug\"",
         "Event-Level"},
        {"show-events", 's', 0, G_OPTION_ARG_NONE, &options.showEvents, "Show supported events identifiers", nullptr},
        {"bus-type", 'b', 0, G_OPTION_ARG_STRING, &options.busType, "D-Bus bus type to use: \"system\" or \"session\"",
         nullptr},
        {"config", 'c', 0, G_OPTION_ARG_STRING, &options.config, "Use alternative configuration file", "Config-File"},
        {"log-file", 'f', 0, G_OPTION_ARG_STRING, &options.logFile, "Use alternative log-file", "Log-File"},
        {},
    };
    GOptionContext *context = g_option_context_new(nullptr);
    g_option_context_set_summary(context, "Security events reliable logging service.\nRuns in daemon mode when no "
                                          "\"-l\" or \"--log-event\" option is provided.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError *error = nullptr;
    // Parsing removes the recognised options from argc and argv; what remains is the program name
    // and the words of the message.
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        std::fprintf(stderr, "Can't parse command line options: %s\n", error ? error->message : "<UNKNOWN>");
        g_clear_error(&error);
        g_option_context_free(context);
        return 1;
    }
    // Listing the events wins over the other options, so a "-l" given with it sends nothing.
    if (options.showEvents) {
        show_events();
        g_option_context_free(context);
        return 0;
    }
    ProcessSettings process;
    if (options.busType) {
        if (g_ascii_strcasecmp(options.busType, "session") == 0) {
            process.bus = G_BUS_TYPE_SESSION;
        } else if (g_ascii_strcasecmp(options.busType, "system") != 0) {
            std::fprintf(stderr, "Unsupported bus type: \"%s\". Can be \"system\" or \"session\".\n", options.busType);
            g_option_context_free(context);
            return 1;
        }
    }
    // An empty path counts as not given and keeps the default.
    if (options.config && options.config[0])
        process.configPath = options.config;
    if (options.logFile && options.logFile[0])
        process.logPath = options.logFile;
    init_user_role();
    int code = 0;
    // Leftover words are an error only without an event to log; with one they are its message.
    // argc counts the program name, hence the comparison with 1.
    if (!options.logEvent && argc > 1) {
        gchar *help = g_option_context_get_help(context, FALSE, nullptr);
        std::fprintf(stderr, "Unknown command line options.\n\n%s", help);
        g_free(help);
        code = 1;
    } else if (!options.logEvent) {
        code = runDaemon(process);
    } else {
        code = runClient(process, options, argc, argv);
    }
    g_option_context_free(context);
    std::fflush(stdout);
    return code;
}

} // namespace Auditrelayd
