#include "JournalWriter.h"

#include "EventTable.h"
#include "log/RingLog.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Auditrelayd {

struct JournalWriter::Outcome {
    AdmittedEvent event;
    int status = STATUS_NOT_WRITTEN;
    std::uint64_t id = 0;
    bool wrapped = false;
    GVariant *dict = nullptr;
};

namespace {

// Admitted events queued at most before the reading thread commits them at once: a stream of calls
// that never leaves the socket empty for a moment must not grow the queue without end.
constexpr std::size_t MaxQueuedEvents = 1024;

/// What the main loop announces of one commit.
struct Announcement {
    GVariant *dict;
    bool wrapped;
    ConnectionFilters *filters;
};

} // namespace

JournalWriter::JournalWriter(GMainContext *mainContext)
    : m_mainContext(g_main_context_ref(mainContext))
    , m_commitContext(g_main_context_ref(mainContext))
{
}

JournalWriter::~JournalWriter()
{
    settle();
    g_main_context_unref(m_commitContext);
    g_main_context_unref(m_mainContext);
}

void JournalWriter::commit_in(GMainContext *context)
{
    const std::lock_guard lock(m_queueMutex);
    if (context == m_commitContext)
        return;
    g_main_context_unref(std::exchange(m_commitContext, g_main_context_ref(context)));
    // A turn already pending on the old context stays valid: a commit there is still in order.
}

void JournalWriter::submit(AdmittedEvent event)
{
    g_debug("Event (type = %u) waits for the log writer.", event.type);
    std::unique_lock lock(m_queueMutex);
    m_queue.push_back(std::move(event));
    if (m_queue.size() >= MaxQueuedEvents && g_main_context_is_owner(m_commitContext)) {
        ++m_busy;
        lock.unlock();
        commitQueued();
        lock.lock();
        --m_busy;
        m_idle.notify_all();
        return;
    }
    schedule();
}

// The turn comes below the priority at which the bus library reads calls, and on the main loop
// below its dispatch of them: a commit takes everything read before it, and the calls that arrive
// while it flushes are read before the next one.
void JournalWriter::schedule()
{
    if (m_turn)
        return;
    m_turn = g_idle_source_new();
    g_source_set_priority(m_turn, G_PRIORITY_DEFAULT_IDLE);
    ++m_busy;
    g_source_set_callback(m_turn, onTurn, this, onTurnDropped);
    g_source_attach(m_turn, m_commitContext);
}

void JournalWriter::settle()
{
    // Answering can admit more (the reaction to a wrapped log records an event).
    for (;;) {
        std::unique_lock lock(m_queueMutex);
        if (GSource *turn = std::exchange(m_turn, nullptr)) {
            // Dropping a turn that is not running drops it at once, which takes the lock.
            lock.unlock();
            g_source_destroy(turn);
            g_source_unref(turn);
            lock.lock();
        }
        // A commit the committing thread has begun still uses the writer and the log.
        m_idle.wait(lock, [this] { return m_busy == 0; });
        if (m_queue.empty())
            return;
        lock.unlock();
        commitQueued();
    }
}

// The last a turn does with the writer: settle() lets it go once no turn is left.
void JournalWriter::onTurnDropped(gpointer data)
{
    auto *self = static_cast<JournalWriter *>(data);
    const std::lock_guard lock(self->m_queueMutex);
    --self->m_busy;
    self->m_idle.notify_all();
}

gboolean JournalWriter::onTurn(gpointer data)
{
    auto *self = static_cast<JournalWriter *>(data);
    {
        const std::lock_guard lock(self->m_queueMutex);
        if (self->m_turn == g_main_current_source())
            g_source_unref(std::exchange(self->m_turn, nullptr));
    }
    self->commitQueued();
    return G_SOURCE_REMOVE;
}

void JournalWriter::commitQueued()
{
    const std::lock_guard committing(m_commitMutex);
    std::vector<AdmittedEvent> events;
    {
        const std::lock_guard lock(m_queueMutex);
        events.swap(m_queue);
    }
    if (!events.empty())
        deliver(commit(events));
}

// Everything queued goes into as few commits as the log allows: a commit ends at a wrap and at half
// the log's data area. Records are built here, where their ids are known.
std::vector<JournalWriter::Outcome> JournalWriter::commit(std::vector<AdmittedEvent> &events)
{
    std::vector<Outcome> outcomes(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        outcomes[i].event = std::move(events[i]);
    const std::uint32_t longest = auditrelayd_event_max(settings().logFileSize);
    std::size_t from = 0;
    while (from < outcomes.size()) {
        std::vector<std::vector<unsigned char>> records;
        std::vector<std::size_t> which;
        std::uint64_t id = get_next_event_id();
        std::uint64_t bytes = 0;
        for (std::size_t i = from; i < outcomes.size() && bytes <= longest / 2; ++i) {
            Outcome &outcome = outcomes[i];
            const AdmittedEvent &event = outcome.event;
            GVariant *dict = nullptr;
            auto record = build_record(id, event.usec, event.type, event.level, event.info, event.message, &dict);
            outcome.id = id;
            if (record.size() > longest) {
                g_variant_unref(dict);
                continue;
            }
            if (outcome.dict)
                g_variant_unref(outcome.dict);
            outcome.dict = dict;
            bytes += record.size();
            records.push_back(std::move(record));
            which.push_back(i);
            ++id;
        }
        if (records.empty())
            break;
        std::vector<EventRecord *> pointers;
        for (auto &record : records)
            pointers.push_back(reinterpret_cast<EventRecord *>(record.data()));
        std::size_t written = 0;
        bool wrapped = false;
        const int result = write_events_ex(pointers.data(), pointers.size(), &written, &wrapped);
        written = std::max<std::size_t>(written, 1);
        for (std::size_t k = 0; k < written; ++k) {
            Outcome &outcome = outcomes[which[k]];
            outcome.status = result == 0 ? STATUS_OK : STATUS_NOT_WRITTEN;
            outcome.wrapped = result == 0 && wrapped && k + 1 == written;
        }
        if (result == 0)
            g_debug("Committed %zu events (ids %lu to %lu) with one flush.", written,
                    static_cast<unsigned long>(outcomes[which[0]].id),
                    static_cast<unsigned long>(outcomes[which[written - 1]].id));
        // Records left for the next commit are built again with the ids they get then.
        from = which[written - 1] + 1;
    }
    return outcomes;
}

// The main loop announces the committed events, in id order as the pipeline without a writer
// does; it is told before any answer leaves, so that a caller's next query, which the main loop
// takes after what it was told already, finds the announcements sent.
void JournalWriter::deliver(std::vector<Outcome> outcomes)
{
    auto *announcements = new std::vector<Announcement>();
    for (Outcome &outcome : outcomes) {
        if (outcome.status == STATUS_OK)
            announcements->push_back({std::exchange(outcome.dict, nullptr), outcome.wrapped, outcome.event.filters});
        else
            warn_not_written(outcome.id, outcome.event);
        if (outcome.dict)
            g_variant_unref(outcome.dict);
    }
    if (announcements->empty()) {
        delete announcements;
    } else {
        GSource *announce = g_idle_source_new();
        g_source_set_priority(announce, G_PRIORITY_DEFAULT);
        g_source_set_callback(announce, onAnnounce, announcements, nullptr);
        g_source_attach(announce, m_mainContext);
        g_source_unref(announce);
    }
    for (Outcome &outcome : outcomes) {
        if (outcome.event.done)
            outcome.event.done(outcome.status, outcome.status == STATUS_OK ? outcome.id : 0);
    }
}

gboolean JournalWriter::onAnnounce(gpointer data)
{
    std::unique_ptr<std::vector<Announcement>> announcements(static_cast<std::vector<Announcement> *>(data));
    for (const Announcement &announcement : *announcements) {
        announce_recorded(announcement.dict, announcement.wrapped, announcement.filters);
        g_variant_unref(announcement.dict);
    }
    return G_SOURCE_REMOVE;
}

} // namespace Auditrelayd
