/*
 * Table-driven checks of the hook file parser. Each case's text is written to a file in a
 * temporary directory and parsed while the log is captured; then the resulting hook, or the reason
 * thrown, is compared together with the log. The path differs between cases, so the expected
 * messages hold a placeholder that is filled in just before the comparison.
 */
#include "controller/HookFile.h"

#include "foundation/tests/ExpectError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace Core::PKM;
using TestSupport::capturedOutput;
using TestSupport::TempDir;

namespace {

struct ValidCase {
    std::string text;
    BusType bus;
    std::string service;
    // Being a set, it cannot show repeats or the order in the file: "Remove,Remove" is expected as
    // one event.
    std::set<EventType> events;
    std::string log; // "%s" stands for the file's path
};

struct InvalidCase {
    std::string text;
    std::string reason; // "%s" stands for the file's path
    std::string log;
};

std::string withPath(std::string text, const std::string &path)
{
    // Each search resumes behind the inserted path, so a path that itself contained the
    // placeholder could not keep the loop going forever.
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + path.size()))
        text.replace(at, 2, path);
    return text;
}

} // namespace

TEST(HookFile, ReadsTheServiceBusAndEventsOfTheFirstSection)
{
    // One trailing comma is tolerated: "Install,Remove," gives the same two events as the list
    // without it. An empty item at the start or in the middle is refused, as the next test shows.
    const std::vector<ValidCase> cases{
        {"[org.example.Store]\nbus=session\nevents=Install,Remove\n",
         BusType::Session,
         "org.example.Store",
         {EventType::Install, EventType::Remove},
         ""},
        // The reader trims keys, values and section names, and skips comments.
        {"; subscribes the system service\n[ org.example.Svc ]\n  bus = system \nevents =Upgrade\n",
         BusType::System,
         "org.example.Svc",
         {EventType::Upgrade},
         ""},
        {"[a.b]\nbus=system\nevents=Install,Remove,\n",
         BusType::System,
         "a.b",
         {EventType::Install, EventType::Remove},
         ""},
        {"[a.b]\nbus=system\nevents=Remove,Remove\n", BusType::System, "a.b", {EventType::Remove}, ""},
        {"[first]\nbus=session\nevents=Install\n[second]\nbus=system\nevents=Remove\n",
         BusType::Session,
         "first",
         {EventType::Install},
         ""},
        // An empty section is dropped by the reader, so the next one is the hook.
        {"[empty]\n[real]\nbus=system\nevents=Upgrade\n", BusType::System, "real", {EventType::Upgrade}, ""},
        {"[a.b]\nComment=store hooks\nbus=system\nevents=Install\n",
         BusType::System,
         "a.b",
         {EventType::Install},
         "[W] Hook file %s has invalid key 'Comment' skipping key\n"},
    };
    for (const auto &c : cases) {
        TempDir dir("hook-file");
        const std::string path = dir.write("hook", c.text).string();
        std::optional<Hook> hook;
        const std::string log = capturedOutput([&] { hook = parseHookFile(path); });
        // Has to be an ASSERT, since the checks below dereference the optional.
        ASSERT_TRUE(hook) << c.text;
        EXPECT_EQ(hook->busType(), c.bus) << c.text;
        EXPECT_EQ(hook->serviceName(), c.service) << c.text;
        EXPECT_EQ(hook->events(), c.events) << c.text;
        EXPECT_EQ(log, withPath(c.log, path)) << c.text;
    }
}

TEST(HookFile, RefusesFilesThatNameNoCompleteHook)
{
    // List items are not trimmed: "Install, Remove" yields the item " Remove" with its blank,
    // hence the two spaces in the expected reason. Values and keys are case-sensitive, so
    // "install" and "System" are refused, while "Bus" is skipped with a warning and the file then
    // fails for want of a bus.
    const std::vector<InvalidCase> cases{
        {"[a.b]\nbus=system\nevents=Install, Remove\n", "Invalid event  Remove", ""},
        {"[a.b]\nbus=system\nevents=Install,,Remove\n", "Invalid event ", ""},
        {"[a.b]\nbus=system\nevents=,Install\n", "Invalid event ", ""},
        {"[a.b]\nbus=system\nevents=install\n", "Invalid event install", ""},
        {"[a.b]\nbus=System\nevents=Install\n", "Hook file %s as it has invalid 'bus' key", ""},
        {"[a.b]\nBus=system\nevents=Install\n", "Hook %s does not contain bus type or has no events",
         "[W] Hook file %s has invalid key 'Bus' skipping key\n"},
        {"[a.b]\nbus=system\n", "Hook %s does not contain bus type or has no events", ""},
        {"[a.b]\nbus=system\nevents=\n", "Hook file %s is not subscribed to any events", ""},
        {"", "Unable to find a hook in the %s", ""},
        {"[only.empty]\n", "Unable to find a hook in the %s", ""},
        // Keys before any section are a first entry without keys of its own.
        {"bus=system\nevents=Install\n", "Hook %s does not contain bus type or has no events", ""},
    };
    for (const auto &c : cases) {
        TempDir dir("hook-file");
        const std::string path = dir.write("hook", c.text).string();
        const std::string log = capturedOutput([&] {
            try {
                parseHookFile(path);
                // Records a failure without throwing, so the remaining cases still run.
                ADD_FAILURE() << "accepted: " << c.text;
            } catch (const std::logic_error &e) {
                // One side is a std::string, so this compares the text and not two pointers.
                EXPECT_EQ(e.what(), withPath(c.reason, path)) << c.text;
            }
        });
        EXPECT_EQ(log, withPath(c.log, path)) << c.text;
    }
}
