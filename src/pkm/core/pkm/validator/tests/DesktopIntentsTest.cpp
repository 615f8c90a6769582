/*
 * Checks how DesktopIntents judges the Intents key of the sandbox group and the task and service
 * groups of a desktop file. withIntents and withTask wrap the part under test in an otherwise
 * valid file, DesktopChecks::run validates it, and the logged text must equal the printed findings
 * in order. Separate tests cover a file with two sandbox groups and the way the standard regex
 * library reads the patterns.
 */
#include "validator/DesktopIntents.h"
#include "validator/messages/IntentsMessages.h"

#include "support/Regex.h"
#include "validator/tests/DesktopChecks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;
using Validator::DesktopIntents;

namespace {

Finding intents(unsigned id, std::vector<std::string> args = {})
{
    return {Validator::Messages::intents, id, std::move(args)};
}

// The text is a complete desktop file, because the task rules also depend on the sandbox group's
// permissions.
struct IntentsCase {
    const char *name;
    std::string text;
    std::vector<Finding> expected;
};

// Supplies the test name through PrintToStringParamName, so it must remain in the namespace of
// IntentsCase for GoogleTest to find it.
void PrintTo(const IntentsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Puts the string unchanged behind "Intents=", so a row controls separators and empty items
// itself.
std::string withIntents(const std::string &intents)
{
    return mainGroup() + sandboxGroup({"Intents=" + intents});
}

// A task of org.example.app that passes every rule, with lines replaced, added or dropped.
std::string withTask(const std::vector<std::string> &changes, const std::string &group = "X-Task sync")
{
    // The changes reach the task group alone; the application keeps Internet and Location. A row
    // can therefore ask for Location without a message, while Contacts gives 11 because the
    // application lacks it.
    return mainGroup() + sandboxGroup({"Permissions=Internet;Location;"}) +
           TestSupport::desktopGroup(group,
                                     {"Type=periodic", "Exec=/usr/bin/org.example.app.sync", "Permissions=Internet;",
                                      "Conditions=internet:wifi;charging;"},
                                     changes);
}

class DesktopIntentsCases : public testing::TestWithParam<IntentsCase> {};

TEST_P(DesktopIntentsCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks;
    EXPECT_EQ(checks.run<DesktopIntents>(GetParam().text), printed(GetParam().expected));
}

// The form is judged first (message 1), then the name (3), then the flags (4). "Edit:bad" stops at
// the name, so its flag is not reported. Flags are split at the bar, and an empty piece counts:
// "Start:gui|" yields "gui" and "", and the second gives message 4. The overlong intent of 100006
// characters is refused as malformed with its full text, not as an unknown flag.
INSTANTIATE_TEST_SUITE_P(
    Intents, DesktopIntentsCases,
    testing::Values(IntentsCase{"Standard", withIntents("OpenURI:gui;Start;X-Share;OpenURI/text-plain"), {}},
                    IntentsCase{"NonStandard", withIntents("Edit"), {intents(3, {"Edit"})}},
                    IntentsCase{"LowerCase", withIntents("openURI"), {intents(1, {"openURI"})}},
                    IntentsCase{"XAlone", withIntents("X-"), {intents(1, {"X-"})}},
                    IntentsCase{"UnknownFlag", withIntents("Start:gui|headless"), {intents(4, {"headless"})}},
                    IntentsCase{"EmptyFlag", withIntents("Start:"), {intents(4, {""})}},
                    IntentsCase{"TrailingBar", withIntents("Start:gui|"), {intents(4, {""})}},
                    IntentsCase{"NonStandardFlagsUnread", withIntents("Edit:bad"), {intents(3, {"Edit"})}},
                    IntentsCase{"Overlong",
                         withIntents("Start:" + std::string(100000, 'a')),
                         {intents(1, {"Start:" + std::string(100000, 'a')})}}),
    testing::PrintToStringParamName());

// The rules run in a fixed order: name, extra keys, Type, Exec, permissions, conditions. "X-Tasks
// foo" is no task, so its bad Type goes unread, and a missing Type is reported as an empty value.
// Exec may be a path or a bare name, with arguments ignored, and may be empty. A forbidden
// permission gives 9 alone: Camera is also absent from the application, yet 11 does not follow.
// Conditions differ by message: wrong form 12, unknown name 13, unknown subtype 14.
INSTANTIATE_TEST_SUITE_P(
    Tasks, DesktopIntentsCases,
    testing::Values(
        IntentsCase{"Valid", withTask({}), {}}, IntentsCase{"ServiceGroup", withTask({}, "X-Service daemon"), {}},
        IntentsCase{"TwoBlanks", withTask({}, "X-Task  sync"), {}},
        IntentsCase{"NotATaskGroup", withTask({"Type=daily"}, "X-Tasks foo"), {}},
        IntentsCase{"ShortName", withTask({}, "X-Task a"), {intents(5, {"X-Task a"})}},
        IntentsCase{"Underscore", withTask({}, "X-Task my_task"), {intents(5, {"X-Task my_task"})}},
        IntentsCase{"UnknownType", withTask({"Type=daily"}), {intents(6, {"daily"})}},
        IntentsCase{"MissingType", withTask({"Type"}), {intents(6, {""})}},
        IntentsCase{"ExtraKey", withTask({"Interval=5", "Type=daily"}), {intents(0, {"Interval"}), intents(6, {"daily"})}},
        IntentsCase{"ExecWithArguments", withTask({"Exec=/usr/bin/org.example.app --task"}), {}},
        IntentsCase{"ExecByName", withTask({"Exec=org.example.app.sync"}), {}}, IntentsCase{"ExecEmpty", withTask({"Exec="}), {}},
        IntentsCase{"ExecBadName",
             withTask({"Exec=/usr/bin/org.example.app.9sync"}),
             {intents(7, {"/usr/bin/org.example.app.9sync"})}},
        IntentsCase{"ExecElsewhere", withTask({"Exec=/usr/bin/other"}), {intents(8, {"/usr/bin/other"})}},
        IntentsCase{"ExecInLibexec",
             withTask({"Exec=/usr/libexec/org.example.app"}),
             {intents(8, {"/usr/libexec/org.example.app"})}},
        IntentsCase{"ForbiddenPermission", withTask({"Permissions=Camera;"}), {intents(9, {"Camera"})}},
        IntentsCase{"BaseTask", withTask({"Permissions=BaseTask;Internet"}), {intents(10)}},
        IntentsCase{"PermissionNotInApplication", withTask({"Permissions=Contacts;Location"}), {intents(11, {"Contacts"})}},
        IntentsCase{"UnknownSubtype", withTask({"Conditions=internet:bluetooth"}), {intents(14, {"internet", "bluetooth"})}},
        IntentsCase{"SubtypeOfPlainCondition", withTask({"Conditions=charging:fast"}), {intents(14, {"charging", "fast"})}},
        IntentsCase{"CapitalisedCondition", withTask({"Conditions=Internet"}), {intents(12, {"Internet"})}},
        IntentsCase{"UnknownCondition", withTask({"Conditions=network"}), {intents(13, {"network"})}},
        // One task draws messages from all five checks, and every task is tested.
        IntentsCase{"EveryRule",
             withTask({"Type=daily", "Exec=/usr/bin/x", "Permissions=Audio", "Conditions=idle:xy"}, "X-Task a"),
             {intents(5, {"X-Task a"}), intents(6, {"daily"}), intents(8, {"/usr/bin/x"}), intents(9, {"Audio"}),
              intents(14, {"idle", "xy"})}},
        IntentsCase{"SecondTask",
             withTask({}) + "[X-Service other]\nType=push\nExec=/usr/bin/y\n",
             {intents(8, {"/usr/bin/y"})}}),
    testing::PrintToStringParamName());

// With both groups present, [Kestjail] replaces X-Application instead of adding to it. The
// application thus holds Location and not Internet, so the task's Internet gives message 11 and
// its Location passes.
TEST(DesktopIntents, TaskPermissionsAreThoseOfTheSandboxInEffect)
{
    DesktopChecks checks;
    const std::string text = mainGroup() + sandboxGroup({"Permissions=Internet;"}) +
                             "[Kestjail]\nPermissions=Location;\nIntents=Edit\n" +
                             "[X-Task sync]\nType=worker\nPermissions=Internet;Location\n";
    // The intent finding comes first because intents are checked before tasks, whatever the order
    // of groups in the file.
    EXPECT_EQ(checks.run<DesktopIntents>(text), printed({intents(3, {"Edit"}), intents(11, {"Internet"})}));
}

// These patterns hold "-" after a range and an escaped "/", which the ECMAScript grammar of the
// standard library must read as the plain characters.
TEST(DesktopIntents, PatternsReadDashAndSlashAsPlainCharacters)
{
    // Read as a range, "9-_" would run from code 57 to 95 and let in ":" (58), "@" (64) and "^"
    // (94), while "-" (45) would fall outside. The rows below test these characters.
    const std::string executableName(R"(^([A-Za-z][A-Za-z0-9-_]+)$)");
    // The lookahead keeps names starting with "X-" out of the first alternative, so they must have
    // a capital after the dash. The last group is optional and nothing anchors the end when it is
    // absent, so the match has to cover the whole text; a mere search would accept "OpenURI/1" on
    // the strength of "OpenURI".
    const std::string intent(
        R"(^((?:(?!X-)[A-Z][A-Za-z0-9-]+)|(?:X-[A-Z][A-Za-z0-9-]+))(\/[A-Za-z][A-Za-z0-9-]+)?(:.*$)?)");
    const struct {
        // Refers to one of the two strings above, which must outlive the table.
        const std::string &pattern;
        const char *text;
        bool matches;
    } cases[] = {
        {executableName, "a-", true},  {executableName, "a_", true},         {executableName, "a9Z", true},
        {executableName, "a:", false}, {executableName, "a@", false},        {executableName, "a^", false},
        {executableName, "a.", false}, {intent, "OpenURI/text-plain", true}, {intent, "OpenURI\\text", false},
        {intent, "OpenURI/1", false},  {intent, "X-Foo/bar:gui", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TestSupport::regexMatch(c.text, c.pattern), c.matches) << c.text;
}

} // namespace
