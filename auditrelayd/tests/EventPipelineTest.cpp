/*
 * Runs events through process_event into a scratch log and checks the status, the stored record
 * and the warnings. The recording tests call configure first, which loads a configuration and then
 * opens the log, because an event type is skipped unless its section enables it. The sender's ids
 * are passed in directly, so admission can be tested without real processes of those users. One
 * test starts a real child process instead, to check what is collected about a caller.
 */
#include "EventPipeline.h"
#include "EventTable.h"
#include "JournalTestSupport.h"
#include "UserSession.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/WaitFor.h"

#include <fstream>
#include <sys/wait.h>

using namespace Auditrelayd;
using namespace AuditrelaydTest;

class EventPipelineTest : public testing::Test {
protected:
    // Captures both output streams around load_config to keep its messages out of the test output.
    // It returns void because ASSERT_EQ can be used only in such functions.
    void configure(const std::string &config)
    {
        const auto path = log.dir.write("auditrelayd.conf", config);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        ASSERT_EQ(load_config(path.c_str()), 0);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(log.open(), 0);
    }

    // Records as a sender with these ids; the status, and whether a record was added.
    std::pair<int, bool> record(std::uint32_t type, unsigned level, SenderIdentity sender,
                                std::uint32_t source = SOURCE_PROCESS, const std::string &message = "text")
    {
        proc_info info;
        // A status of 0 does not tell whether the event was stored, since disabled types and
        // refused senders also give 0; a change of the last id does.
        const std::uint64_t before = get_last_event_id();
        const int status = process_event(now_usec(), type, level, source, info, message, nullptr, nullptr, &sender);
        return {status, get_last_event_id() != before};
    }

    // The default group 100 is neither root's group 0 nor the listed group 500, so a sender built
    // without groups is judged by its user ids alone.
    static SenderIdentity user(std::uint32_t ruid, std::uint32_t euid, std::vector<std::uint32_t> gids = {100})
    {
        return SenderIdentity{ruid, euid, std::move(gids)};
    }

    // The stored dictionary's string under the key.
    static std::string storedString(std::uint64_t id, const char *key)
    {
        GVariant *dict = record_dictionary(find_event(id));
        const char *value = nullptr;
        // The format &s borrows a pointer into the dictionary, so the text is copied into a
        // std::string before the unref. A missing key gives an empty string.
        g_variant_lookup(dict, key, "&s", &value);
        std::string result = value ? value : "";
        g_variant_unref(dict);
        return result;
    }

    // The pipeline asks the system bus only for the user's uuid, which these tests leave unknown.
    TestSupport::TempDir noBus{"auditrelayd-nobus"};
    // Nothing creates a socket at this path, so connecting to the bus fails. noBus has to be
    // declared first because this initializer uses it, and it is then also destroyed after the
    // variable is restored.
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (noBus / "socket").string()};
    ScratchLog log;
};

// Level 3 and the types 125 and 11 are refused with -2. Type 0 is valid but has no enabled section
// here, so it is dropped with status 0.
TEST_F(EventPipelineTest, RefusesInvalidLevelsAndTypesAndSkipsDisabledOnes)
{
    configure("[usb-whitelist-changed]\nEnabled=true\n");
    const SenderIdentity root = user(0, 0);
    EXPECT_EQ(record(121, 3, root), std::pair(-2, false));
    EXPECT_EQ(record(125, INFO_LEVEL, root), std::pair(-2, false));
    EXPECT_EQ(record(11, INFO_LEVEL, root), std::pair(-2, false));
    EXPECT_EQ(record(0, INFO_LEVEL, root), std::pair(0, false));
    EXPECT_EQ(record(121, ALERT_LEVEL, root), std::pair(0, true));
}

TEST_F(EventPipelineTest, AdmitsSendersByTheirIdsAndTheConfiguredLists)
{
    // Type 121 has no lists and so admits root's user or group, type 0 admits the listed ids, and
    // type 3 takes any user but just the process source.
    configure("[usb-whitelist-changed]\nEnabled=true\n"
              "[login-successful]\nEnabled=true\nUsers=100000\nGroups=500\n"
              "[login-failed]\nEnabled=true\nUsers=*\nSources=process\n");
    struct Case {
        const char *what;
        std::uint32_t type;
        SenderIdentity sender;
        std::uint32_t source;
        bool recorded;
    };
    const Case cases[] = {
        {"root without lists", 121, user(0, 0), SOURCE_PROCESS, true},
        {"group root without lists", 121, user(1000, 1000, {0}), SOURCE_PROCESS, true},
        {"a user without lists", 121, user(65534, 65534, {65534}), SOURCE_PROCESS, false},
        {"listed effective user", 0, user(1000, 100000), SOURCE_PROCESS, true},
        {"listed group", 0, user(1000, 1000, {7, 500}), SOURCE_PROCESS, true},
        {"neither listed", 0, user(1000, 1000), SOURCE_PROCESS, false},
        {"any user", 3, user(1000, 1000), SOURCE_PROCESS, true},
        {"a source the type does not take", 3, user(0, 0), SOURCE_KERNEL, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(record(c.type, INFO_LEVEL, c.sender, c.source), std::pair(0, c.recorded)) << c.what;
}

TEST_F(EventPipelineTest, PermissiveModeRecordsUnauthorizedSendersWithAWarning)
{
    // The one event below breaks both rules, with a process source where daemon is listed and a
    // sender who is not root, so it must bring two warnings and still be stored.
    configure("[General]\nMode=permissive\n[usb-whitelist-changed]\nEnabled=true\nSources=daemon\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(record(121, INFO_LEVEL, user(65534, 65534)), std::pair(0, true));
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("from unauthorized source [process]"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("from unauthorized sender [process]"), std::string::npos) << warnings;
}

TEST_F(EventPipelineTest, CutsLongMessagesAtACharacterBoundary)
{
    configure("[usb-whitelist-changed]\nEnabled=true\n");
    // 8191 ASCII bytes, then a two-byte character across the 8192-byte limit.
    const std::string message = std::string(8191, 'a') + "\xd0\x96" + std::string(1000, 'b');
    proc_info info;
    std::uint64_t id = 0;
    const SenderIdentity root = user(0, 0);
    ASSERT_EQ(process_event(now_usec(), 121, INFO_LEVEL, SOURCE_PROCESS, info, message, &id, nullptr, &root), 0);
    // The two-byte character would fill bytes 8192 and 8193. Cutting at 8192 would leave half of
    // it, so the whole character goes and 8191 bytes remain.
    EXPECT_EQ(storedString(id, "message"), std::string(8191, 'a'));

    // GVariant strings must be valid UTF-8, so stray bytes cannot be stored as they are: the lone
    // lead byte c3 comes back as U+FFFD, which is ef bf bd.
    info.exe = "/opt/\xff\xfeweird";
    ASSERT_EQ(process_event(now_usec(), 121, INFO_LEVEL, SOURCE_PROCESS, info, "\xc3", &id, nullptr, &root), 0);
    EXPECT_TRUE(g_utf8_validate(storedString(id, "exe").c_str(), -1, nullptr));
    EXPECT_EQ(storedString(id, "message"), "\xef\xbf\xbd");
}

TEST_F(EventPipelineTest, AUserChangeSwitchesTheRoleOfLaterEvents)
{
    configure("[user-change]\nEnabled=true\n[login-successful]\nEnabled=true\n");
    init_user_role();
    const std::string before = current_user_role();
    proc_info info;
    // The role is read before the event is processed, so the record of the change itself carries
    // the old role, and the new one shows from the next lookup on.
    info.security_context = get_event_role(45);
    const SenderIdentity root = user(0, 0);
    std::uint64_t id = 0;
    ASSERT_EQ(process_event(now_usec(), 45, INFO_LEVEL, SOURCE_PROCESS, info, "UID=100003", &id, nullptr, &root), 0);
    EXPECT_EQ(storedString(id, "security_context"), before);
    EXPECT_EQ(get_event_role(0), "role-secondary-user");
    // Type 121 keeps the system role whichever user is current.
    EXPECT_EQ(get_event_role(121), "role-system");
    // A message without a readable UID is still accepted with status 0, but leaves the current
    // role unknown instead of keeping the previous one.
    ASSERT_EQ(process_event(now_usec(), 45, INFO_LEVEL, SOURCE_PROCESS, info, "nonsense", &id, nullptr, &root), 0);
    EXPECT_EQ(get_event_role(0), "role-unknown");
}

TEST_F(EventPipelineTest, KeepsTheFirst256GroupsOfAProcess)
{
    std::string groups;
    for (int gid = 1; gid <= 300; ++gid)
        groups += (gid > 1 ? "," : "") + std::to_string(gid);
    // setpriv sets the 300 groups and then becomes sleep under the same pid, which needs the test
    // to run as root.
    TestSupport::Process child({"setpriv", "--groups", groups, "sleep", "30"});
    Caller::Credentials reported;
    reported.pid = child.pid();
    reported.uid = 0;
    proc_info info;
    // Until sleep is running, the pid may still show an earlier program that lacks the groups, so
    // the path of the executable serves as the sign of readiness. Each try starts from a fresh
    // proc_info.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        info = proc_info();
        return collect_proc_info(reported, info, false) && info.exe == "/usr/bin/sleep";
    }));
    testing::internal::CaptureStderr();
    // Collected once more to catch the warning, this time into an info that is already filled: the
    // count must still be 256, with groups 257 to 300 left out.
    collect_proc_info(reported, info, false);
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_EQ(info.groups.size(), 256u);
    EXPECT_EQ(info.groups.front(), 1u);
    EXPECT_EQ(info.groups.back(), 256u);
    EXPECT_NE(warnings.find("more than 256 supplementary groups"), std::string::npos);
    EXPECT_EQ(info.ruid, 0u);
    EXPECT_EQ(info.ppid, getpid());
}

TEST_F(EventPipelineTest, AWrapStartsTheOverflowUnitAndRecordsTheEndOfTheLog)
{
    configure("[usb-whitelist-changed]\nEnabled=true\n[end-of-log-file]\nEnabled=true\n");
    TestSupport::TempDir tools("auditrelayd-tools");
    const auto calls = tools / "systemctl.calls";
    // Stands in for the real systemctl and appends its arguments to a file. Its directory goes to
    // the front of PATH so that it is found first.
    tools.write("systemctl", "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\n", std::filesystem::perms(0755));
    TestSupport::ScopedEnv path("PATH", tools.path().string() + ":" + g_getenv("PATH"));

    const SenderIdentity root = user(0, 0);
    proc_info info;
    const std::string message(4000, 'm');
    std::uint64_t id = 0;
    // Writes until the next position falls below the first, which means the log has wrapped, and
    // until at least two records exist. The assertion ends the loop if a write fails.
    while (log_header()->next >= log_header()->first || get_last_event_id() < 2)
        ASSERT_EQ(process_event(now_usec(), 121, INFO_LEVEL, SOURCE_PROCESS, info, message, &id, nullptr, &root), 0);
    // The loop stops right after the call that wrapped, so the extra record with id + 1 must come
    // from that same call.
    EXPECT_EQ(get_last_event_id(), id + 1);
    const EventRecord *end = find_event(id + 1);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->type, 22u);
    std::ifstream in(calls);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "start --no-block log-overflow-notification-enabler.service");
}
