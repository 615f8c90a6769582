#pragma once

#include "EventFilter.h"
#include "log/RingLog.h"

#include <cstdint>
#include <glib.h>
#include <map>
#include <optional>
#include <string>

namespace Auditrelayd {

constexpr std::uint64_t MaxReplyBytes = 33554432;
/// Records one reply looks at, matching or not: about 10 ms of the main loop.
constexpr std::uint32_t MaxExaminedRecords = 1024;

/// How much of the log one reply may take.
struct PageLimits {
    std::uint64_t bytes = MaxReplyBytes;         // of the records put into the reply
    std::uint32_t examined = MaxExaminedRecords; // records looked at, put in or not
};

/// One page of stored events.
struct EventPage {
    GVariant *reply = nullptr;       // (aa{sv}bb): events, hasMore, eventsMissed; floating
    std::uint64_t lastId = 0;        // the id of its last event, or the id it was asked after
    std::optional<LogPlace> stopped; // where its walk stopped, when it has more
};

/// The stored events after `id` that pass the filter, as many as the limits let one reply take.
/// With `from` the walk goes on after that place, where the page before stopped.
EventPage read_page(std::uint64_t id, std::uint32_t limit, const ParsedFilter *filter, const PageLimits &limits = {},
                    const LogPlace *from = nullptr);

/// The pages that each connection reads. A page ends after a bounded number of records, also when
/// none of them matched, so that no query holds the main loop for long; a connection that then asks
/// again after the last id it received (the same id when it received none) with the same filter goes
/// on where its walk stopped, instead of walking the same records again.
class EventPages {
public:
    explicit EventPages(PageLimits limits = {});

    /// The page after `id` for the connection `sender`: (aa{sv}, hasMore, eventsMissed), floating.
    GVariant *after(const std::string &sender, std::uint64_t id, std::uint32_t limit, const ParsedFilter &filter);
    /// Drops where the connection's walk stopped: it left the bus.
    void forget(const std::string &sender);

private:
    struct Cursor {
        std::uint64_t after;
        LogPlace place;
        ParsedFilter filter;
    };

    PageLimits m_limits;
    std::map<std::string, Cursor> m_cursors;
};

} // namespace Auditrelayd
