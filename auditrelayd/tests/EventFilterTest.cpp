/*
 * Exercises the text filters that select audit events, first whether a filter text parses and then
 * whether the parsed filter accepts a given event. The matching tests go through one helper, which
 * parses the text, packs an event into the same GVariant dictionary that the pipeline builds, and
 * asks the filter about it. Most tests are tables of cases that vary a default event. The outcome
 * can also depend on who is logged in on the test bus, so the order of login and checks matters in
 * the last test.
 */
#include "EventFilter.h"
#include "EventPipeline.h"
#include "JournalBus.h"

#include <ctime>
#include <gtest/gtest.h>

using namespace Auditrelayd;

namespace {

// Takes calendar fields in local time, with month and day counted from 1, and returns microseconds
// since the epoch. For March 2024, tm_year becomes 124 and tm_mon becomes 2.
std::uint64_t localUsec(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies on that date; a fixed
    // 0 would shift summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::uint64_t(std::mktime(&tm)) * 1000000;
}

// The tables lean on these defaults: type 12 lies inside 10|20, ruid 100000 inside 99999|100001,
// and the uuid is the one that counts as the current user's after logIn(100000).
struct Event {
    std::uint32_t type = 12;
    std::uint8_t level = INFO_LEVEL;
    std::uint64_t usec = localUsec(2024, 3, 5, 10, 30);
    std::uint32_t ruid = 100000;
    std::string exe = "/usr/bin/x";
    std::string uuid = "{00000000-0000-0000-0000-000000100000}";
};

// A text that fails to parse is reported here and then yields false, so a case that expects no
// match cannot pass on account of a bad filter.
bool matches(const char *filterText, const Event &event, bool authorized = true)
{
    auto filter = parse_filter(filterText, authorized);
    EXPECT_TRUE(filter) << filterText;
    if (!filter)
        return false;
    proc_info info;
    info.ruid = event.ruid;
    info.exe = event.exe;
    info.cur_user_uuid = event.uuid;
    // Sinking the floating reference gives this function its own reference, which it drops once
    // the result is held in a plain bool.
    GVariant *dict = g_variant_ref_sink(event_dictionary(1, event.type, event.usec, event.level, info, ""));
    const bool result = filter_match(&*filter, dict);
    g_variant_unref(dict);
    return result;
}

} // namespace

// Nobody is logged in on the test's system bus unless a test logs somebody in.
class EventFilterTest : public testing::Test {
protected:
    AuditrelaydTest::JournalBus bus;
};

// The valid texts end each pair with a semicolon, and an empty pair after it is accepted, but a
// trailing space or a repeated key is not. Ranges take two bounds and no negation, and levels take
// a comma list instead. The uid and cur_user_uuid keys need an authorized caller.
TEST_F(EventFilterTest, ValidatesTheFilterText)
{
    struct Case {
        const char *text;
        bool authorized;
        bool valid;
    };
    const Case cases[] = {
        {"", false, true},
        {"type=12;level=WARN_LEVEL,ALERT_LEVEL;", false, true},
        {"type=10|20;", false, true},
        {"type=!21;", false, true},
        {"type=0x0c;;", false, true},
        {"type=12", false, false},
        {"type=12; ", false, false},
        {"type=12;type=13;", false, false},
        {"type=125;", false, false},
        {"type=!10|20;", false, false},
        {"type=1|2|3;", false, false},
        {"type=;", false, false},
        {"level=INFO_LEVEL|WARN_LEVEL;", false, false},
        {"level=info;", false, false},
        {"exe=/usr/bin/x;", false, true},
        {"exe=/;", false, false},
        {"exe=relative;", false, false},
        {"time=2024-03-05;", false, true},
        {"time=2024-03-05T10:00:00|2024-03-05T11:00:00;", false, true},
        {"time=2024-13;", false, false},
        {"time=yesterday;", false, false},
        {"uid=100000;", false, false},
        {"uid=100000;", true, true},
        {"uid=abc;", true, false},
        {"cur_user_uuid=<UNKNOWN>;", true, true},
        {"cur_user_uuid={6f1d2c7e-1b1a-4c2e-9d3e-0123456789ab};", true, true},
        {"cur_user_uuid=6f1d2c7e-1b1a-4c2e-9d3e-0123456789ab;", true, false},
        {"cur_user_uuid={not-a-uuid};", true, false},
        {"cur_user_uuid=<UNKNOWN>;", false, false},
        {"user=1;", true, false},
        {"type=1=2;", false, false},
        {"type;", false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_filter(c.text, c.authorized).has_value(), c.valid) << c.text;
}

// A lone value and a range treat hex differently: 0x0c parses but does not match type 12, whereas
// 0x0a|0x0f is read as 10 to 15 and does.
TEST_F(EventFilterTest, MatchesTypesLevelsAndNegations)
{
    struct Case {
        const char *filter;
        Event event;
        bool matches;
    };
    Event warn;
    warn.level = WARN_LEVEL;
    Event type21;
    type21.type = 21;
    const Case cases[] = {
        {"type=12;level=WARN_LEVEL,ALERT_LEVEL;", warn, true},
        {"type=12;level=WARN_LEVEL,ALERT_LEVEL;", Event(), false},
        {"type=10|20;", Event(), true},
        {"type=10|20;", type21, false},
        {"type=!21;", Event(), true},
        {"type=!21;", type21, false},
        {"type=0x0c;", Event(), false},
        {"type=0x0a|0x0f;", Event(), true},
        {"level=!INFO_LEVEL;", Event(), false},
        {"level=!INFO_LEVEL;", warn, true},
        {"exe=/usr/bin/x;", Event(), true},
        {"exe=/usr/bin/y;", Event(), false},
        {"uid=99999|100001;", Event(), true},
        {"cur_user_uuid=<UNKNOWN>;", Event(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(c.filter, c.event), c.matches) << c.filter;
}

TEST_F(EventFilterTest, MatchesTimesAsLocalIntervalsWithBothEndsIncluded)
{
    Event event;
    struct Case {
        const char *filter;
        std::uint64_t usec;
        bool matches;
    };
    // A shortened time stands for its whole span: 2024-03-05 runs from that midnight to the next
    // one, which still matches, while one microsecond more or less falls outside.
    const Case cases[] = {
        {"time=2024-03-05;", localUsec(2024, 3, 5), true},
        {"time=2024-03-05;", localUsec(2024, 3, 6), true},
        {"time=2024-03-05;", localUsec(2024, 3, 6) + 1, false},
        {"time=2024-03-05;", localUsec(2024, 3, 5) - 1, false},
        {"time=2024;", localUsec(2024, 12, 31, 23, 59, 59), true},
        {"time=2024;", localUsec(2023, 12, 31, 23, 59, 59), false},
        {"time=2024-03-05T10:00:00|2024-03-05T11:00:00;", localUsec(2024, 3, 5, 11), true},
        {"time=2024-03-05T10:00:00|2024-03-05T11:00:00;", localUsec(2024, 3, 5, 11) + 1, false},
        {"time=2024-03-05T10|2024-03-05T11;", localUsec(2024, 3, 5, 10, 30), true},
    };
    for (const Case &c : cases) {
        event.usec = c.usec;
        EXPECT_EQ(matches(c.filter, event), c.matches) << c.filter << " at " << c.usec;
    }
}

TEST_F(EventFilterTest, BindsAFilterWithoutUuidToTheCurrentUser)
{
    Event mine;
    Event someoneElses;
    someoneElses.uuid = "{00000000-0000-0000-0000-000000100001}";
    Event unknown;
    unknown.uuid = "<UNKNOWN>";

    // Nobody logged in: an unprivileged caller sees only events without a user, a privileged one all.
    EXPECT_FALSE(matches("", mine, false));
    EXPECT_FALSE(matches("", unknown, false));
    EXPECT_TRUE(matches("", someoneElses, true));

    // From here on an empty filter means the events of user 100000, and that holds for the
    // privileged caller too: someoneElses matched before the login and no longer does.
    bus.logIn(100000);
    EXPECT_TRUE(matches("", mine, false));
    EXPECT_FALSE(matches("", someoneElses, false));
    EXPECT_FALSE(matches("", someoneElses, true));
    // Naming a uuid in the filter takes the place of the current user's, so the unknown event
    // matches and the user's own does not.
    EXPECT_TRUE(matches("cur_user_uuid=<UNKNOWN>;", unknown, true));
    EXPECT_FALSE(matches("cur_user_uuid=<UNKNOWN>;", mine, true));
}
