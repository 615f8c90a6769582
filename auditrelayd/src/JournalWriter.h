#pragma once

#include "EventPipeline.h"

#include <condition_variable>
#include <glib.h>
#include <mutex>
#include <vector>

namespace Auditrelayd {

/// The daemon's log writer. An admitted event waits in a queue, from any thread, for a commit in
/// the commit context: the thread that reads the bus calls, where the commit runs below the
/// reading, so that it takes every call read by then and the calls that arrive during its flush go
/// together into the next one (a group commit). Each event is answered in the committing thread,
/// only after the flush that made its record durable, in the order of their ids; the announcements
/// of the committed events (and the reaction to a wrap of the log) go to the main loop, before the
/// answers leave.
class JournalWriter final : public EventWriter {
public:
    /// Announces on the loop of `mainContext`, and commits there until `commit_in` names another.
    explicit JournalWriter(GMainContext *mainContext);
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;
    /// Commits and answers what is still queued.
    ~JournalWriter() override;

    void submit(AdmittedEvent event) override;
    /// Also waits until no commit runs on another thread and no turn of the commit context is left
    /// that could start one: the writer may go once it returns. Not for a commit's own thread.
    void settle() override;
    void commit_in(GMainContext *context) override;

    /// What became of one event.
    struct Outcome;

private:
    static gboolean onTurn(gpointer self);
    static void onTurnDropped(gpointer self);
    static gboolean onAnnounce(gpointer outcomes);
    void schedule();
    void commitQueued();
    std::vector<Outcome> commit(std::vector<AdmittedEvent> &events);
    void deliver(std::vector<Outcome> outcomes);

    GMainContext *m_mainContext;
    std::mutex m_queueMutex;
    GMainContext *m_commitContext;
    std::vector<AdmittedEvent> m_queue;
    GSource *m_turn = nullptr; // the commit context's next turn, while one is pending
    // Turns that may still run (GLib drops a turn only after its dispatch), and commits begun
    // outside a turn, on any thread: settle() waits for none to be left.
    std::size_t m_busy = 0;
    std::condition_variable m_idle;
    // One commit at a time, so that ids and answers keep their order.
    std::mutex m_commitMutex;
};

} // namespace Auditrelayd
