/*
 * Builds bounded replies out of the log and remembers for each connection where its last one
 * stopped. EventPages::after picks the starting place, read_page walks from there, and the cursor
 * is stored only while more records remain. The cursors live in a map without a lock, so calls
 * must not overlap.
 */
#include "EventPages.h"

#include "EventPipeline.h"

#include <utility>

namespace Auditrelayd {

EventPage read_page(std::uint64_t id, std::uint32_t limit, const ParsedFilter *filter, const PageLimits &limits,
                    const LogPlace *from)
{
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("aa{sv}"));
    EventPage page;
    page.lastId = id;
    LogWalk walk = from ? LogWalk(*from) : LogWalk(id);
    std::optional<LogPlace> examinedUpTo;
    if (from)
        examinedUpTo = *from;
    bool hasMore = false;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    std::uint32_t examined = 0;
    while (const EventRecord *record = walk.next()) {
        // Tested before the record is looked at, so `hasMore` is set only when a further record
        // exists; a limit of 0 means no limit on the count.
        if (total + record->length > limits.bytes || (limit != 0 && count >= limit) || examined >= limits.examined) {
            hasMore = true;
            break;
        }
        ++examined;
        // Moved on for records that do not match too, so the next page does not examine them
        // again.
        examinedUpTo = walk.place();
        GVariant *dict = record_dictionary(record);
        GVariant *storedId = dict ? g_variant_lookup_value(dict, "id", G_VARIANT_TYPE_UINT64) : nullptr;
        // The id inside the dictionary must equal the one in the record header; an unreadable
        // dictionary fails here as well.
        const bool idMatches = storedId && g_variant_get_uint64(storedId) == record->id;
        if (storedId)
            g_variant_unref(storedId);
        if (!idMatches) {
            g_warning("Wrong serialized event %lu. Skipping.", static_cast<unsigned long>(record->id));
        } else if (filter_match(filter, dict)) {
            g_variant_builder_add_value(&events, dict);
            total += record->length;
            ++count;
            page.lastId = record->id;
        }
        if (dict)
            g_variant_unref(dict);
    }
    if (hasMore)
        page.stopped = examinedUpTo;
    page.reply = g_variant_new("(aa{sv}bb)", &events, hasMore, walk.missed());
    return page;
}

EventPages::EventPages(PageLimits limits)
    : m_limits(limits)
{
}

GVariant *EventPages::after(const std::string &sender, std::uint64_t id, std::uint32_t limit,
                            const ParsedFilter &filter)
{
    std::optional<LogPlace> from;
    const auto found = m_cursors.find(sender);
    // The place fits only the same question; with another id or filter the walk starts after `id`.
    if (found != m_cursors.end() && found->second.after == id && found->second.filter.keys == filter.keys)
        from = found->second.place;
    EventPage page = read_page(id, limit, &filter, m_limits, from ? &*from : nullptr);
    if (page.stopped)
        m_cursors[sender] = Cursor{page.lastId, *page.stopped, filter};
    else
        m_cursors.erase(sender);
    return page.reply;
}

void EventPages::forget(const std::string &sender)
{
    m_cursors.erase(sender);
}

} // namespace Auditrelayd
