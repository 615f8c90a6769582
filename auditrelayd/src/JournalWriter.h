#pragma once

#include "EventPipeline.h"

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
    void settle() override;
    void commit_in(GMainContext *context) override;

    /// What became of one event.
    struct Outcome;

private:
    static gboolean onTurn(gpointer self);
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
    // One commit at a time, so that ids and answers keep their order.
    std::mutex m_commitMutex;
};

} // namespace Auditrelayd
