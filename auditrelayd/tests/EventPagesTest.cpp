#include "EventPages.h"
#include "JournalTestSupport.h"

#include <string>
#include <vector>

using namespace Auditrelayd;
using namespace AuditrelaydTest;

namespace {

struct Reply {
    std::vector<std::uint64_t> ids;
    bool hasMore = false;
    bool missed = false;
};

Reply unpack(GVariant *reply)
{
    g_variant_ref_sink(reply);
    Reply unpacked;
    GVariant *events = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        GVariant *event = g_variant_get_child_value(events, i);
        guint64 id = 0;
        g_variant_lookup(event, "id", "t", &id);
        unpacked.ids.push_back(id);
        g_variant_unref(event);
    }
    g_variant_unref(events);
    gboolean more = FALSE;
    gboolean missed = FALSE;
    g_variant_get_child(reply, 1, "b", &more);
    g_variant_get_child(reply, 2, "b", &missed);
    unpacked.hasMore = more;
    unpacked.missed = missed;
    g_variant_unref(reply);
    return unpacked;
}

/// What a client gets that asks again after the last id it received while the reply has more.
struct Walked {
    std::vector<std::uint64_t> ids;
    int calls = 0;
};

Walked walkAll(EventPages &pages, const std::string &sender, const ParsedFilter &filter)
{
    Walked walked;
    std::uint64_t after = 0;
    for (bool more = true; more && walked.calls < 1000; ++walked.calls) {
        const Reply reply = unpack(pages.after(sender, after, 0, filter));
        for (const std::uint64_t id : reply.ids)
            walked.ids.push_back(id);
        if (!reply.ids.empty())
            after = reply.ids.back();
        more = reply.hasMore;
    }
    return walked;
}

ParsedFilter typeFilter(const char *type)
{
    return ParsedFilter{{{"type", {type}}}};
}

} // namespace

// A filter that matches few records costs each reply no more than the bound, however many records
// lie between the matches: a page may come back empty with more to come. Asked again after the same
// id, the connection's walk goes on where it stopped and looks at each record once; another
// connection, or another filter, walks from the start.
TEST(EventPages, ABoundedPageGoesOnWhereTheConnectionsWalkStopped)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    for (std::uint64_t id = 1; id <= 100; ++id)
        writeRecord(recordOfLength(1024, id == 7 || id == 55 || id == 98 ? 5 : 121));
    EventPages pages({MaxReplyBytes, 10});

    const Reply first = unpack(pages.after(":1.1", 0, 0, typeFilter("121")));
    EXPECT_EQ(first.ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
    EXPECT_TRUE(first.hasMore);

    const Walked sparse = walkAll(pages, ":1.2", typeFilter("5"));
    EXPECT_EQ(sparse.ids, (std::vector<std::uint64_t>{7, 55, 98}));
    EXPECT_EQ(sparse.calls, 10);

    const Reply other = unpack(pages.after(":1.3", 0, 0, typeFilter("5")));
    EXPECT_EQ(other.ids, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(other.hasMore);
    const Reply changed = unpack(pages.after(":1.3", 7, 0, typeFilter("121")));
    EXPECT_EQ(changed.ids, range(8, 17)) << "a walk of another filter went on from the old one's place";
}

// A walk lets go of the log between the few records it copies at a time: commits go on meanwhile,
// and when they push out the records the walk was to give next, it goes on at the oldest one left
// and says that it missed some.
TEST(EventPages, AWalkWhoseNextRecordsWerePushedOutGoesOnAtTheOldestAndSaysSo)
{
    ScratchLog log;
    ASSERT_EQ(log.open(), 0);
    const auto record = recordOfLength(1024);
    for (int i = 0; i < 60; ++i)
        writeRecord(record);
    LogWalk walk(0);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < LogWalk::RecordsPerHold; ++i)
        ids.push_back(walk.next()->id);
    EXPECT_FALSE(walk.missed());
    for (int i = 0; i < 100; ++i)
        writeRecord(record);
    const std::uint64_t oldest = get_first_event()->id;
    ASSERT_GT(oldest, LogWalk::RecordsPerHold + 1);
    while (const EventRecord *next = walk.next())
        ids.push_back(next->id);
    EXPECT_TRUE(walk.missed());
    std::vector<std::uint64_t> expected = range(1, LogWalk::RecordsPerHold);
    for (const std::uint64_t id : range(oldest, get_last_event_id()))
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
}
