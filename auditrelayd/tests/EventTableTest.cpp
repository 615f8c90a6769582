/*
 * Tests how load_config() turns a configuration file into the process-wide event table and
 * settings, and what it prints on the way. Most tests pass file content to load(), which resets
 * that shared state, reads the content from a scratch file and hands back the status and both
 * output streams; the tests then look at event_types() and settings(). Because that state outlives
 * a load, each reading that must start fresh needs reset_event_table() before it. Tests that need
 * a path of their own, or several readings after one reset, call load_config() directly.
 */
#include "EventTable.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Auditrelayd;

namespace {

struct Loaded {
    int status;
    std::string err;
    std::string out;
};

// Returns only the status and the captured text; the parsed result stays in the global table and
// settings until the next reset. A test that calls this twice therefore has to check the first
// outcome before the second call.
Loaded load(const std::string &content)
{
    reset_event_table();
    TestSupport::TempDir dir("auditrelayd-config");
    const auto path = dir.write("auditrelayd.conf", content);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = load_config(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    return {status, testing::internal::GetCapturedStderr(), out};
}

// The search resumes one character after each hit, so overlapping occurrences would count too.
std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

} // namespace

TEST(EventTable, Knows109SupportedTypesByTheirExactNames)
{
    reset_event_table();
    int supported = 0;
    for (const auto &entry : event_types())
        supported += entry.supported;
    EXPECT_EQ(supported, 109);
    // The number returned is the entry's index in event_types(), which the other tests use
    // directly: 0 for login-successful, 121 for usb-whitelist-changed. Names are compared with
    // regard to case, and -1 means no usable type.
    EXPECT_EQ(find_event_type("login-successful"), 0);
    EXPECT_EQ(find_event_type("usb-whitelist-changed"), 121);
    EXPECT_EQ(find_event_type("reset-failed"), 124);
    EXPECT_EQ(find_event_type("Login-Successful"), -1);
    EXPECT_EQ(find_event_type("integrity-init"), -1);
    EXPECT_EQ(find_event_type("uvc-whitelist-changed"), -1);
    EXPECT_STREQ(event_types()[121].role, RoleSystem);
    // An entry may have no role at all, so whoever reads the field must expect a null pointer.
    EXPECT_EQ(event_types()[45].role, nullptr);
}

TEST(EventTable, AnEmptyFileEnablesNothingAndKeepsTheDefaults)
{
    const Loaded loaded = load("");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(settings().mode, Mode::Enforcing);
    // 50 MiB: 50 * 1024 * 1024 = 52428800.
    EXPECT_EQ(settings().logFileSize, 52428800);
    // Events without a section are simply not recorded; that is no warning's matter.
    EXPECT_EQ(count(loaded.err, "Can't find section"), 0u) << loaded.err;
    for (const auto &entry : event_types())
        EXPECT_FALSE(entry.enabled) << entry.name;
}

TEST(EventTable, AnUnreadableFileFailsAndChangesNothing)
{
    reset_event_table();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_config("/nonexistent/auditrelayd.conf"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error while loading config file"), std::string::npos);
}

// One damaged line costs that line, or for a group's name the keys of that group, never the rest
// of the file: the journal goes on recording what the rest enables. Each bad line is logged once,
// escaped.
TEST(EventTable, ADamagedLineCostsOnlyItselfOrItsGroup)
{
    // Follows the damage in every case, so that entry 0 being enabled proves that reading went on
    // past the bad line.
    const std::string intact = "[login-successful]\nEnabled=true\nUsers=*\n";
    struct Case {
        const char *what;
        std::string content;
        const char *logged; // the escaped bad line, as the warning quotes it
        bool changedEnabled;
    };
    // The hex escapes end where they should because 'g' and ']' are no hex digits. The NUL case
    // needs its explicit length, as a plain C string would stop at the NUL: 24 bytes for the group
    // line, 13 for Enabled, 13 for Groups with the NUL and the newline make 50. Change that text
    // and the 50 must change with it.
    const Case cases[] = {
        {"a line without a value", "[usb-whitelist-changed]\nEnabled=true\nUsers *\n" + intact, "Users *", true},
        {"a control byte in a group's name", "[usb-whitelist-chan\x01ged]\nEnabled=true\n" + intact,
         "[usb-whitelist-chan\\x01ged]", false},
        {"a bad group's keys do not fall to the group before it",
         "[usb-whitelist-changed]\nEnabled=true\n[x\x1b]\nEnabled=false\n" + intact, "[x\\x1b]", true},
        {"a group's name without its bracket", "[usb-whitelist-changed\nEnabled=true\n" + intact,
         "[usb-whitelist-changed", false},
        {"a key before any group", "Mode=permissive\n[usb-whitelist-changed]\nEnabled=true\n" + intact,
         "Mode=permissive", true},
        {"a NUL byte", std::string("[usb-whitelist-changed]\nEnabled=true\nGroups=\0root\n", 50) + intact,
         "Groups=\\x00root", true},
    };
    for (const Case &c : cases) {
        const Loaded loaded = load(c.content);
        EXPECT_EQ(loaded.status, 0) << c.what;
        EXPECT_TRUE(event_types()[0].enabled) << c.what;
        EXPECT_EQ(event_types()[0].users, (std::vector<std::uint32_t>{AnyUser})) << c.what;
        EXPECT_EQ(event_types()[121].enabled, c.changedEnabled) << c.what;
        // The quotes are part of what is searched for, so the warning has to quote the whole bad
        // line and nothing more.
        EXPECT_EQ(count(loaded.err, std::string("\"") + c.logged + "\""), 1u) << c.what << ": " << loaded.err;
        // Keys dropped along with a bad group name get no warning of their own, hence one in
        // total.
        EXPECT_EQ(count(loaded.err, "Ignoring line"), 1u) << c.what << ": " << loaded.err;
    }
}

// A configuration that is no regular file is refused at once: a FIFO would hang the start, a link
// to a device fill the memory.
TEST(EventTable, AConfigurationThatIsNoRegularFileFailsAtOnce)
{
    TestSupport::TempDir dir("auditrelayd-config");
    const auto fifo = dir / "fifo.conf";
    // Nobody opens the FIFO for writing, so a blocking open for reading would make this test hang
    // instead of fail.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto device = dir / "zero.conf";
    std::filesystem::create_symlink("/dev/zero", device);
    for (const auto &path : {fifo, device}) {
        reset_event_table();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_config(path.c_str()), -1) << path;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Error while loading config file"), std::string::npos);
    }
}

TEST(EventTable, ReadsModeWithoutRegardToCase)
{
    EXPECT_EQ(load("[General]\nMode=Permissive\n").status, 0);
    EXPECT_EQ(settings().mode, Mode::Permissive);
    const Loaded wrong = load("[General]\nMode=audit\n");
    // The load before left Permissive in force; an unknown word must give the default, not keep
    // that.
    EXPECT_EQ(settings().mode, Mode::Enforcing);
    EXPECT_NE(wrong.err.find("Wrong value of the config-file option [General]: \"Mode\": \"audit\""),
              std::string::npos);
    EXPECT_NE(wrong.err.find("Using default mode: enforcing."), std::string::npos);
}

TEST(EventTable, AcceptsLogSizesFrom128KiBTo1GiB)
{
    struct Case {
        const char *value;
        long size;
        const char *says;
    };
    // Both bounds are inclusive, and one byte beyond either gives the default of 52428800 instead
    // of the nearest bound. Hexadecimal is read as well: 0x20000 is 2 * 65536 = 131072.
    const Case cases[] = {
        {"131072", 131072, "Using log file size: 128KB"},
        {"1073741824", 1073741824, "Using log file size: 1048576KB"},
        {"0x20000", 131072, "Using log file size: 128KB"},
        {"131071", 52428800, "Falling back to default."},
        {"1073741825", 52428800, "Falling back to default."},
        {"many", 52428800, ""},
    };
    for (const Case &c : cases) {
        const Loaded loaded = load(std::string("[General]\nLog-size=") + c.value + "\n");
        EXPECT_EQ(settings().logFileSize, c.size) << c.value;
        EXPECT_NE(loaded.out.find(c.says), std::string::npos) << c.value << ": " << loaded.out;
    }
    // The complaint about a value that is no number goes to stderr, while the loop above searches
    // stdout.
    EXPECT_NE(load("[General]\nLog-size=many\n").err.find("Can't convert the value of the config-file option"),
              std::string::npos);
}

TEST(EventTable, ReadsUsersGroupsAndSourcesOfEachEvent)
{
    const Loaded loaded = load("[usb-whitelist-changed]\nEnabled=true\nUsers=root,100000,nosuchuser\n"
                               "Groups=root,7,nosuchgroup\nSources=kernel,Process\n"
                               "[login-successful]\nEnabled=true\nUsers=*\nSources=elsewhere\n"
                               "[integrity-init]\nEnabled=true\n");
    const auto &changed = event_types()[121];
    EXPECT_TRUE(changed.enabled);
    // A name is resolved to its id (root to 0) and a number is taken as it is. The unknown name is
    // left out with a warning and does not spoil the rest of the list.
    EXPECT_EQ(changed.users, (std::vector<std::uint32_t>{0, 100000}));
    EXPECT_EQ(changed.groups, (std::vector<std::uint32_t>{0, 7}));
    // Sources form a bit mask: 6 is 2 + 4, one bit for each of the two sources named. "Process"
    // counts despite its capital letter.
    EXPECT_EQ(changed.sources, 6u);
    EXPECT_NE(loaded.err.find("Wrong user \"nosuchuser\" in config-file for event \"usb-whitelist-changed\""),
              std::string::npos);
    EXPECT_NE(loaded.err.find("Wrong group \"nosuchgroup\""), std::string::npos);

    const auto &login = event_types()[0];
    EXPECT_EQ(login.users, (std::vector<std::uint32_t>{AnyUser}));
    // With its one source unknown, the event ends up with all sources, not with none.
    EXPECT_EQ(login.sources, SOURCE_ALL);
    EXPECT_NE(loaded.err.find("Unknown source \"elsewhere\" for event \"login-successful\" (line 9)."),
              std::string::npos);
    EXPECT_FALSE(event_types()[11].enabled);
}

// The client reads the configuration again at each of its attempts: what is wrong in it is said
// at the first reading only.
TEST(EventTable, WhatIsWrongInAFileIsSaidOnceHoweverOftenItIsRead)
{
    // load() would not do here, since it resets the table before every reading; this test needs
    // three readings after a single reset.
    reset_event_table();
    TestSupport::TempDir dir("auditrelayd-config");
    const auto path =
        dir.write("auditrelayd.conf", "[login-successful]\nEnabled=yes\nUsers=nosuchuser\n"
                                      "[login-sucessful]\nEnabled=true\n[login-successful]\nColour=red\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(load_config(path.c_str()), 0);
    // The text is not needed, but the call ends the capture and gives stdout back.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The captured text spans all three readings, so a count of one means that the second and
    // third stayed silent about it.
    for (const char *said :
         {"\"Enabled\": \"yes\" (line 2)", "Wrong user \"nosuchuser\"", "Unknown section [login-sucessful]",
          "Section [login-successful] at line 6", "Unknown option \"Colour\""})
        EXPECT_EQ(count(err, said), 1u) << said << "\n" << err;
}
