/*
 * Takes an event from its raw parameters to a record in the log and its announcement.
 * process_event checks the parameters, the event's settings and the sender, then hands the event
 * to the installed writer or, without one, builds, writes and announces it at once.
 * process_on_send_event comes before it for events sent by processes and adds the role and the
 * user's uuid. A log that wraps leads through on_log_wrapped back into process_event with an event
 * of the daemon itself. The publisher and the writer are process-wide and are set from outside.
 */
#include "EventPipeline.h"

#include "EventTable.h"
#include "UserSession.h"

#include <algorithm>
#include <common/DisplayText.h>
#include <caller/GLibCallerLog.h>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace Auditrelayd {
namespace {

// Empty until set_event_publisher is called, so it is tested before each use.
EventPublisher &publisher()
{
    static EventPublisher current;
    return current;
}

// Returns the pointer by reference so that set_event_writer can assign through it. Null means that
// events are written directly; the writer is not owned here.
EventWriter *&writer()
{
    static EventWriter *current = nullptr;
    return current;
}

bool listed(const std::vector<std::uint32_t> &list, std::uint32_t id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Root as real or effective user, or group 0, always may send. Otherwise one hit in the entry's
// users or groups is enough.
bool senderAuthorized(const EventTypeEntry &entry, const SenderIdentity &sender)
{
    if (sender.ruid == 0 || sender.euid == 0 || listed(sender.gids, 0))
        return true;
    if (listed(entry.users, AnyUser) || listed(entry.users, sender.ruid) || listed(entry.users, sender.euid))
        return true;
    return std::any_of(sender.gids.begin(), sender.gids.end(),
                       [&](std::uint32_t gid) { return listed(entry.groups, gid); });
}

SenderIdentity identityOf(const proc_info &info)
{
    SenderIdentity identity;
    identity.ruid = info.ruid;
    identity.euid = info.euid;
    identity.gids = info.groups;
    // The real and effective groups are added because the supplementary list need not contain
    // them.
    identity.gids.push_back(info.rgid);
    identity.gids.push_back(info.egid);
    return identity;
}

// Says whether the check lets the event through, logging as the mode wants.
bool admitted(bool authorized, const char *what, const EventTypeEntry &entry, std::uint32_t source,
              const proc_info &info)
{
    if (authorized)
        return true;
    // In permissive mode a failed check only leaves a warning and the event is still recorded; in
    // other modes it is dropped.
    if (settings().mode == Mode::Permissive) {
        // Any local user may send events as often as it likes: the lines they write are limited.
        Caller::logAboutCaller(G_LOG_LEVEL_WARNING, static_cast<uid_t>(info.euid),
                               "Logging of event (type = \"%1\") from unauthorized %2 [%3] \"%4\" (%5).",
                               {entry.name, what, source_name(source), info.exe, std::to_string(static_cast<unsigned>(info.pid))});
        return true;
    }
    g_debug("Skipped logging of event (type = \"%s\") from unauthorized %s [%s] \"%s\" (%u).", entry.name, what,
            source_name(source), Common::displayText(info.exe).c_str(), static_cast<unsigned>(info.pid));
    return false;
}

} // namespace

void set_event_publisher(EventPublisher value)
{
    publisher() = std::move(value);
}

void set_event_writer(EventWriter *value)
{
    writer() = value;
}

EventWriter *event_writer()
{
    return writer();
}

// Without a writer nothing can be pending, as process_event then writes before it returns.
void settle_events()
{
    if (writer())
        writer()->settle();
}

// The event is published first, so it goes out ahead of the end-of-log event that on_log_wrapped
// may record.
void announce_recorded(GVariant *event, bool wrapped, ConnectionFilters *filters)
{
    if (publisher())
        publisher()(event, filters);
    if (wrapped)
        on_log_wrapped(filters);
}

void warn_not_written(std::uint64_t id, const AdmittedEvent &event)
{
    g_warning("Couldn't write event (id = %lu, type = %u, level = %d, message = \"%s\").",
              static_cast<unsigned long>(id), event.type, static_cast<int>(event.level),
              Common::displayText(event.message).c_str());
}

std::uint64_t now_usec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // For example, 5 s and 2500 ns give 5000002; the rest below a microsecond is cut off.
    return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

// Returns a floating dictionary. filter_match, read_page and the log's readers depend on these key
// names and value types, so changing one also affects records already stored.
GVariant *event_dictionary(std::uint64_t id, std::uint32_t type, std::uint64_t usec, std::uint8_t level,
                           const proc_info &info, const std::string &message)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // GVariant strings must be valid UTF-8, while the message, paths and context come from
    // outside; the same cut is applied to each of them below.
    const std::string text = valid_utf8_prefix(message, MaxMessageBytes);
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_uint64(id));
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_uint32(type));
    g_variant_builder_add(&builder, "{sv}", "usec", g_variant_new_uint64(usec));
    g_variant_builder_add(&builder, "{sv}", "level", g_variant_new_byte(level));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(text.c_str()));
    g_variant_builder_add(&builder, "{sv}", "pid", g_variant_new_int32(info.pid));
    g_variant_builder_add(&builder, "{sv}", "ppid", g_variant_new_int32(info.ppid));
    g_variant_builder_add(&builder, "{sv}", "ruid", g_variant_new_uint32(info.ruid));
    g_variant_builder_add(&builder, "{sv}", "euid", g_variant_new_uint32(info.euid));
    g_variant_builder_add(&builder, "{sv}", "suid", g_variant_new_uint32(info.suid));
    g_variant_builder_add(&builder, "{sv}", "fsuid", g_variant_new_uint32(info.fsuid));
    g_variant_builder_add(&builder, "{sv}", "rgid", g_variant_new_uint32(info.rgid));
    g_variant_builder_add(&builder, "{sv}", "egid", g_variant_new_uint32(info.egid));
    g_variant_builder_add(&builder, "{sv}", "sgid", g_variant_new_uint32(info.sgid));
    g_variant_builder_add(&builder, "{sv}", "fsgid", g_variant_new_uint32(info.fsgid));
    g_variant_builder_add(&builder, "{sv}", "groups",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, info.groups.data(), info.groups.size(),
                                                    sizeof(std::uint32_t)));
    g_variant_builder_add(&builder, "{sv}", "cap_effective", g_variant_new_uint64(info.cap_effective));
    g_variant_builder_add(&builder, "{sv}", "exe",
                          g_variant_new_string(valid_utf8_prefix(info.exe, MaxPathText).c_str()));
    g_variant_builder_add(&builder, "{sv}", "security_context",
                          g_variant_new_string(valid_utf8_prefix(info.security_context, MaxPathText).c_str()));
    g_variant_builder_add(&builder, "{sv}", "cur_user_uuid",
                          g_variant_new_string(valid_utf8_prefix(info.cur_user_uuid, MaxUuidText).c_str()));
    // The type is compared with the table size first, so an unknown one gets a fixed text instead
    // of a read past the table.
    g_variant_builder_add(&builder, "{sv}", "event_string",
                          g_variant_new_string(type < EventTypeCount ? event_types()[type].name : Unknown));
    return g_variant_builder_end(&builder);
}

std::vector<unsigned char> build_event(std::uint64_t usec, std::uint32_t type, std::uint8_t level,
                                       const proc_info &info, const std::string &message)
{
    return build_record(get_next_event_id(), usec, type, level, info, message);
}

// Lays out one record: header, serialized dictionary, zero padding. If `stored` is given, the
// caller receives a reference to the dictionary and must release it.
std::vector<unsigned char> build_record(std::uint64_t id, std::uint64_t usec, std::uint32_t type, std::uint8_t level,
                                        const proc_info &info, const std::string &message, GVariant **stored)
{
    GVariant *dict = g_variant_ref_sink(event_dictionary(id, type, usec, level, info, message));
    const gsize payload = g_variant_get_size(dict);
    // Rounds up to a multiple of 8: header and payload of 101 bytes together take 104. The exact
    // payload size goes into the header, so a reader can leave the padding out.
    const std::size_t length = (RecordHeaderSize + payload + 7) / 8 * 8;
    std::vector<unsigned char> bytes(length, 0);
    EventRecord header{};
    header.length = static_cast<std::uint32_t>(length);
    header.type = type;
    header.id = id;
    header.time = usec;
    header.payload_size = static_cast<std::uint32_t>(payload);
    std::memcpy(bytes.data(), &header, sizeof header);
    g_variant_store(dict, bytes.data() + RecordHeaderSize);
    if (stored)
        *stored = dict;
    else
        g_variant_unref(dict);
    return bytes;
}

// Returns an owned reference, or null when the payload does not fit its record or is malformed.
GVariant *record_dictionary(const EventRecord *record)
{
    // Must precede the copy below, which would otherwise read beyond the record.
    if (record->payload_size > record->length - RecordHeaderSize)
        return nullptr;
    // Copies the payload, so the dictionary stays valid when the log overwrites that place.
    GBytes *bytes = g_bytes_new(record_payload(record), record->payload_size);
    GVariant *dict = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), bytes, FALSE));
    g_bytes_unref(bytes);
    // Anything else did not come from this writer; its nesting is not to be trusted either.
    if (!g_variant_is_normal_form(dict)) {
        g_variant_unref(dict);
        return nullptr;
    }
    return dict;
}

// The status goes to both the return value and `done`. With a writer installed, STATUS_OK means
// only that the event was queued; the outcome then comes through `done`, and `outId` is left
// untouched.
int process_event(std::uint64_t usec, std::uint32_t type, unsigned level, std::uint32_t source, proc_info &info,
                  const std::string &message, std::uint64_t *outId, ConnectionFilters *filters,
                  const SenderIdentity *sender, EventDone done)
{
    // Serves the early returns only: it refers to `done`, which is moved into the event further
    // down.
    const auto finish = [&done](int status, std::uint64_t id) {
        if (done)
            done(status, id);
        return status;
    };
    // The range test stands before the table access, which it protects.
    if (!valid_level(level) || type >= EventTypeCount || !event_types()[type].supported) {
        g_debug("Skipped logging event (type = %d) because of invalid parameters.", static_cast<int>(type));
        return finish(STATUS_INVALID, 0);
    }
    const EventTypeEntry &entry = event_types()[type];
    // A disabled event, like one dropped by the checks below, is answered with STATUS_OK and id 0,
    // so the sender is not told that nothing was recorded.
    if (!entry.enabled) {
        g_debug("Skipped logging of disabled event (type = \"%s\").", entry.name);
        return finish(STATUS_OK, 0);
    }
    // `sources` is a bit mask of the places this event may come from.
    if (!admitted((entry.sources & source) != 0, "source", entry, source, info))
        return finish(STATUS_OK, 0);
    // An identity given by the caller takes precedence over the one derived from `info`.
    const SenderIdentity identity = sender ? *sender : identityOf(info);
    if (!admitted(senderAuthorized(entry, identity), "sender", entry, source, info))
        return finish(STATUS_OK, 0);

    AdmittedEvent event{
        usec,    type,           static_cast<std::uint8_t>(level), info, valid_utf8_prefix(message, MaxMessageBytes),
        filters, std::move(done)};
    // The record carries the role from before the switch: `info` holds it already.
    if (type == EVENT_USER_CHANGE)
        switch_user_role(event.message.c_str());
    if (writer()) {
        writer()->submit(std::move(event));
        return STATUS_OK;
    }
    GVariant *dict = nullptr;
    std::vector<unsigned char> bytes =
        build_record(get_next_event_id(), usec, type, event.level, info, event.message, &dict);
    auto *record = reinterpret_cast<EventRecord *>(bytes.data());
    bool wrapped = false;
    // The size is tested first, so a record too long for the configured log is not passed to the
    // write at all.
    if (record->length > auditrelayd_event_max(settings().logFileSize) || write_event_ex(record, &wrapped) != 0) {
        g_variant_unref(dict);
        warn_not_written(record->id, event);
        if (event.done)
            event.done(STATUS_NOT_WRITTEN, 0);
        return STATUS_NOT_WRITTEN;
    }
    // Comes before `done`, so subscribers are served before the sender gets its answer.
    announce_recorded(dict, wrapped, filters);
    g_variant_unref(dict);
    if (outId)
        *outId = record->id;
    if (event.done)
        event.done(STATUS_OK, record->id);
    return STATUS_OK;
}

// Finishes in a callback once the uuid is known, so the result comes through `done` alone. The
// callback holds copies of the message, the sender and `info`, but only the pointer to `filters`,
// which must live until then.
void process_on_send_event(std::uint64_t usec, std::uint32_t type, unsigned level, const std::string &message,
                           proc_info info, const SenderIdentity &sender, ConnectionFilters *filters, EventDone done)
{
    g_debug("process_on_send_event(eventType = %u, level = %u, message = \"%s\") is called.", type, level,
            Common::displayText(message).c_str());
    info.security_context = get_event_role(type);
    // A copy of its own, because the callback captures `info` in the same call that gives this
    // string away.
    std::string uuid = info.cur_user_uuid;
    get_current_user_uuid_async(std::move(uuid), [=, done = std::move(done)](std::string known) mutable {
        info.cur_user_uuid = std::move(known);
        process_event(usec, type, level, SOURCE_PROCESS, info, message, nullptr, filters, &sender, std::move(done));
    });
}

// Describes the daemon itself as the origin of an event; unlike process_on_send_event it gets the
// uuid before it returns.
proc_info own_proc_info(std::uint32_t type, bool followParent)
{
    proc_info info;
    collect_proc_info(own_credentials(), info, followParent);
    info.security_context = get_event_role(type);
    get_current_user_uuid(info.cur_user_uuid);
    return info;
}

void on_log_wrapped(ConnectionFilters *filters)
{
    g_debug("Log wrapped.");
    // Taken before the command runs, so the event carries the time of the wrap and not that of the
    // finished start.
    const std::uint64_t usec = now_usec();
    // With --no-block systemctl returns once the job is queued; g_spawn_sync waits for systemctl,
    // so this keeps the wait short.
    const gchar *argv[] = {"systemctl", "start", "--no-block", OverflowUnit, nullptr};
    gint status = 0;
    GError *error = nullptr;
    const gboolean ran = g_spawn_sync(
        nullptr, const_cast<gchar **>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, &error);
    // A process that was started may still exit with an error, so both are checked. A failure only
    // leaves a warning and the event below is recorded anyway.
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        g_warning("Can't start %s service.", OverflowUnit);
    g_clear_error(&error);
    proc_info info = own_proc_info(EVENT_END_OF_LOG_FILE, false);
    const SenderIdentity self = SenderIdentity::self();
    process_event(usec, EVENT_END_OF_LOG_FILE, INFO_LEVEL, SOURCE_DAEMON, info, "", nullptr, filters, &self);
}

} // namespace Auditrelayd
