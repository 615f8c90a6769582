#include "EventTable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Auditrelayd;

namespace {

struct Loaded {
    int status;
    std::string err;
    std::string out;
};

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
    EXPECT_EQ(find_event_type("login-successful"), 0);
    EXPECT_EQ(find_event_type("usb-whitelist-changed"), 121);
    EXPECT_EQ(find_event_type("reset-failed"), 124);
    EXPECT_EQ(find_event_type("Login-Successful"), -1);
    EXPECT_EQ(find_event_type("integrity-init"), -1);
    EXPECT_EQ(find_event_type("uvc-whitelist-changed"), -1);
    EXPECT_STREQ(event_types()[121].role, RoleSystem);
    EXPECT_EQ(event_types()[45].role, nullptr);
}

TEST(EventTable, AnEmptyFileEnablesNothingAndKeepsTheDefaults)
{
    const Loaded loaded = load("");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(settings().mode, Mode::Enforcing);
    EXPECT_EQ(settings().logFileSize, 52428800);
    EXPECT_EQ(count(loaded.err, "in the config-file."), 109u);
    for (const auto &entry : event_types())
        EXPECT_FALSE(entry.enabled) << entry.name;
}

TEST(EventTable, AnUnreadableFileFailsAndChangesNothing)
{
    reset_event_table();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_config("/nonexistent/auditrelayd.conf"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error while loading config file"), std::string::npos);
    EXPECT_EQ(load("[General\nMode=x\n").status, -1);
}

TEST(EventTable, ReadsModeWithoutRegardToCase)
{
    EXPECT_EQ(load("[General]\nMode=Permissive\n").status, 0);
    EXPECT_EQ(settings().mode, Mode::Permissive);
    const Loaded wrong = load("[General]\nMode=audit\n");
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
    EXPECT_EQ(changed.users, (std::vector<std::uint32_t>{0, 100000}));
    EXPECT_EQ(changed.groups, (std::vector<std::uint32_t>{0, 7}));
    EXPECT_EQ(changed.sources, 6u);
    EXPECT_NE(loaded.err.find("Wrong user \"nosuchuser\" in config-file for event \"usb-whitelist-changed\""),
              std::string::npos);
    EXPECT_NE(loaded.err.find("Wrong group \"nosuchgroup\""), std::string::npos);

    const auto &login = event_types()[0];
    EXPECT_EQ(login.users, (std::vector<std::uint32_t>{AnyUser}));
    EXPECT_EQ(login.sources, SOURCE_ALL);
    EXPECT_NE(loaded.err.find("Unknown source \"elsewhere\" for event \"login-successful\"."), std::string::npos);
    EXPECT_FALSE(event_types()[11].enabled);
}
