#pragma once

#include "EventPipeline.h"

#include <glib.h>
#include <vector>

namespace Auditrelayd {

/// The daemon's log writer, on the main loop: an admitted event waits in a queue for the loop's
/// next turn, which commits everything queued by then with one flush sequence. While a flush
/// blocks the loop, the bus connection goes on reading calls, and the loop takes all of them in
/// its next turn: they are committed together by the next flush (a group commit). Each event is
/// answered only after the flush that made its record durable, in the order of their ids.
class JournalWriter final : public EventWriter {
public:
    /// Commits on the loop of `context`.
    explicit JournalWriter(GMainContext *context);
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;
    /// Commits and answers what is still queued.
    ~JournalWriter() override;

    void submit(AdmittedEvent event) override;
    void settle() override;

    /// What became of one event.
    struct Outcome;

private:
    static gboolean onTurn(gpointer self);
    void commitQueued();
    std::vector<Outcome> commit(std::vector<AdmittedEvent> &events);
    void deliver(std::vector<Outcome> outcomes);

    GMainContext *m_context;
    std::vector<AdmittedEvent> m_queue;
    GSource *m_turn = nullptr; // the loop's next turn, while one is pending
};

} // namespace Auditrelayd
