#pragma once

#include "EventPipeline.h"

#include <condition_variable>
#include <glib.h>
#include <mutex>
#include <thread>
#include <vector>

namespace Auditrelayd {

/// The daemon's log writer: a thread of its own flushes the ring log, so that the main loop goes on
/// taking events while a flush runs. Events that arrive meanwhile are written behind it and
/// committed together by the next flush (a group commit); each is answered on the main loop only
/// after the flush that made its record durable, in the order of their ids.
class JournalWriter final : public EventWriter {
public:
    /// Answers on the main loop of `context`.
    explicit JournalWriter(GMainContext *context);
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;
    /// Writes what is still queued, then ends the thread; answers that are not delivered by then
    /// are dropped.
    ~JournalWriter() override;

    void submit(AdmittedEvent event) override;
    void settle() override;

    /// What became of one event, waiting to be delivered on the main loop.
    struct Outcome;

private:
    void run();
    std::vector<Outcome> commit(std::vector<AdmittedEvent> &events);
    static gboolean onDeliver(gpointer self);
    void deliver(std::vector<Outcome> outcomes);

    GMainContext *m_context;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<AdmittedEvent> m_queue;
    std::vector<Outcome> m_written; // committed, not yet delivered
    bool m_committing = false;
    GSource *m_delivery = nullptr; // the main loop's turn to deliver, while one is pending
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Auditrelayd
