/*
 * Tests DesktopKestjail, which picks the sandbox section of a desktop file and judges its keys,
 * names, system service and permissions against the package name and the profile. Most cases go
 * through one parameterised test: a row gives the file text and, where the defaults do not fit,
 * the package and profile from which DesktopChecks is built. The logged messages must match in
 * order. Two further tests cover state shared through the logger: the flag for a missing sandbox
 * section, and the QML flag that decides whether a launcher library is required or refused. The
 * latter builds real packages, since the libraries are read from their dependencies.
 */
#include "validator/DesktopKestjail.h"
#include "validator/DesktopIntents.h"
#include "validator/messages/KestjailMessages.h"

#include "support/RpmBuilder.h"
#include "validator/tests/DesktopChecks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;
using Validator::DesktopKestjail;
using Validator::Logger;

namespace {

Finding kestjail(unsigned id, std::vector<std::string> args = {})
{
    return {Validator::Messages::kestjail, id, std::move(args)};
}

// A row may end after the expected messages; the last two members then keep their defaults.
struct KestjailCase {
    const char *name;
    std::string text;
    std::vector<Finding> expected;
    // Must equal OrganizationName, a dot and ApplicationName, or message 8 joins the result. The
    // default fits the unchanged sandbox group, so a row that alters either name normally alters
    // this too.
    std::string package = "org.example.app";
    // Decides which keys and permissions are allowed; the system service rows need "mdm".
    std::string profile = "regular";
};

// Gives the test its name through PrintToStringParamName; GoogleTest finds it because it shares
// the namespace of KestjailCase.
void PrintTo(const KestjailCase &c, std::ostream *os)
{
    *os << c.name;
}

// The main group stays unchanged, so differences in the result come from the sandbox lines, the
// package or the profile.
std::string withSandbox(const std::vector<std::string> &changes)
{
    return mainGroup() + sandboxGroup(changes);
}

class DesktopKestjailCases : public testing::TestWithParam<KestjailCase> {};

TEST_P(DesktopKestjailCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks(GetParam().package, GetParam().profile);
    EXPECT_EQ(checks.run<DesktopKestjail>(GetParam().text), printed(GetParam().expected));
    // Holds for the whole table because its texts all contain at least one sandbox section; a row
    // without one belongs in the separate test below.
    EXPECT_FALSE(checks.logger().getFlag(Logger::NoSandboxSection));
}

// One section is read even if several are present, and the others are not searched for unknown
// keys: with all three, Baz in [Kestjail] is reported while Foo and Bar are not. X-Kestjail alone
// gives message 2 and Kestjail alone 5. Message 0 marks more than one section; it follows 5 when
// Kestjail is among them.
INSTANTIATE_TEST_SUITE_P(
    Sections, DesktopKestjailCases,
    testing::Values(KestjailCase{"ApplicationSection", withSandbox({}), {}},
                    KestjailCase{"OnlyXKestjail",
                         mainGroup() + "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(2)}},
                    KestjailCase{"OnlyKestjail",
                         mainGroup() + "[Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(5)}},
                    // The last present section is read: its names match, those of X-Application do not.
                    KestjailCase{"ApplicationAndXKestjail",
                         mainGroup() + sandboxGroup({"ApplicationName=other", "Foo=1"}) +
                             "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(0)}},
                    KestjailCase{"AllThree",
                         mainGroup() + sandboxGroup({"Foo=1"}) + "[X-Kestjail]\nBar=1\n" +
                             "[Kestjail]\nOrganizationName=org.example\nApplicationName=app\nBaz=1\n",
                         {kestjail(5), kestjail(0), kestjail(3, {"Baz"})}}),
    testing::PrintToStringParamName());

// Unknown keys are reported in file order, Zeta before Alpha. A localised key counts as a key of
// its own, so ApplicationName[de] is unknown although ApplicationName is allowed.
// ExecSystemService is unknown here because the profile is "regular"; under "mdm" the same key is
// accepted.
INSTANTIATE_TEST_SUITE_P(Keys, DesktopKestjailCases,
                         testing::Values(KestjailCase{"AllowedKeys",
                                              withSandbox({"ExecDBus=/usr/bin/org.example.app",
                                                           "ExportDBusInterfaces=a", "Intents=Start;"}),
                                              {}},
                                         KestjailCase{"UnknownKeysInFileOrder",
                                              withSandbox({"Zeta=1", "Alpha=1"}),
                                              {kestjail(3, {"Zeta"}), kestjail(3, {"Alpha"})}},
                                         KestjailCase{"LocalisedKey",
                                              withSandbox({"ApplicationName[de]=app"}),
                                              {kestjail(3, {"ApplicationName[de]"})}},
                                         KestjailCase{"SystemServiceOutsideMdm",
                                              withSandbox({"ExecSystemService=/usr/libexec/org.example.app/d"}),
                                              {kestjail(3, {"ExecSystemService"})}}),
                         testing::PrintToStringParamName());

// The package name follows the changed names so that the rule under test is not joined by message
// 8. The pair of empty organisations shows this: "" and "app" make ".app", so that package gives
// 10 and 12, while the default package adds 8. A dash in the name gives 13, and a D-Bus service
// adds 14. The length limit is 80 characters: "org.example." has 12, so 68 more letters pass and
// 69, making 81, give message 9.
INSTANTIATE_TEST_SUITE_P(
    Names, DesktopKestjailCases,
    testing::Values(
        KestjailCase{"UpperCaseOrganisation", withSandbox({"OrganizationName=Org.example"}), {kestjail(10)}, "Org.example.app"},
        KestjailCase{"OrganisationStartsWithDigit",
             withSandbox({"OrganizationName=1org.example"}),
             {kestjail(11)},
             "1org.example.app"},
        KestjailCase{
            "LabelStartsWithDigit", withSandbox({"OrganizationName=org.2example"}), {kestjail(11)}, "org.2example.app"},
        KestjailCase{"OneLabel", withSandbox({"OrganizationName=example"}), {kestjail(12)}, "example.app"},
        KestjailCase{"LeadingDot", withSandbox({"OrganizationName=.org.example"}), {kestjail(12)}, ".org.example.app"},
        KestjailCase{"TrailingDot", withSandbox({"OrganizationName=org.example."}), {kestjail(12)}, "org.example..app"},
        KestjailCase{"DoubleDot", withSandbox({"OrganizationName=org..example"}), {kestjail(12)}, "org..example.app"},
        KestjailCase{"EmptyOrganisation", withSandbox({"OrganizationName="}), {kestjail(10), kestjail(12), kestjail(8)}},
        KestjailCase{"EmptyOrganisationOfMatchingPackage",
             withSandbox({"OrganizationName="}),
             {kestjail(10), kestjail(12)},
             ".app"},
        KestjailCase{"DashInName", withSandbox({"ApplicationName=my-app"}), {kestjail(13)}, "org.example.my-app"},
        KestjailCase{"DashInNameWithDBus",
             withSandbox({"ApplicationName=my-app", "ExecDBus=/usr/bin/org.example.my-app"}),
             {kestjail(13), kestjail(14)},
             "org.example.my-app"},
        KestjailCase{"ReservedPart",
             withSandbox({"ApplicationName=app.task_worker"}),
             {kestjail(7, {".task_"})},
             "org.example.app.task_worker"},
        KestjailCase{"TwoReservedParts",
             withSandbox({"ApplicationName=a.instance_.service_"}),
             {kestjail(7, {".instance_"}), kestjail(7, {".service_"})},
             "org.example.a.instance_.service_"},
        KestjailCase{"UnderscoreFirst", withSandbox({"ApplicationName=_app"}), {}, "org.example._app"},
        KestjailCase{"DashFirst", withSandbox({"ApplicationName=-app"}), {kestjail(13)}, "org.example.-app"},
        KestjailCase{"DigitFirst", withSandbox({"ApplicationName=1app"}), {kestjail(6)}, "org.example.1app"},
        KestjailCase{"IllegalCharacter", withSandbox({"ApplicationName=a+b"}), {kestjail(6)}, "org.example.a+b"},
        KestjailCase{"EmptyApplicationName", withSandbox({"ApplicationName="}), {kestjail(6), kestjail(8)}},
        KestjailCase{"OtherPackage", withSandbox({}), {kestjail(8)}, "org.example.other"},
        KestjailCase{"PackageOf80Characters",
             withSandbox({"ApplicationName=" + std::string(68, 'a')}),
             {},
             "org.example." + std::string(68, 'a')},
        KestjailCase{"PackageOf81Characters",
             withSandbox({"ApplicationName=" + std::string(69, 'a')}),
             {kestjail(9)},
             "org.example." + std::string(69, 'a')}),
    testing::PrintToStringParamName());

// A complete and valid set: the service keys are required together, and dropping the group alone
// already gives message 16. The path has to lie below a directory named after the package, so it
// fits the default package name.
const std::vector<std::string> kSystemService = {
    "ExecSystemService=/usr/libexec/org.example.app/daemon",
    "ExecSystemServiceUser=kestrane-mdm",
    "ExecSystemServiceGroup=privileged",
};

// Adds the changes behind the valid lines. A later line for the same key replaces the earlier one,
// and a bare key removes it, so "ExecSystemServiceGroup" leaves the set incomplete.
std::vector<std::string> systemService(std::vector<std::string> changes)
{
    // Works on a copy, so the shared set stays intact for the other rows.
    std::vector<std::string> lines = kSystemService;
    // The changes have to come last; placed in front, they would be overridden by the valid lines.
    lines.insert(lines.end(), changes.begin(), changes.end());
    return lines;
}

// The rows pass "mdm" explicitly, since under the default profile the service keys would be
// reported as unknown. The path needs a slash after the package name:
// "/usr/libexec/org.example.app" itself gives message 15. A wrong user and a wrong group share
// message 17. With a dash in the name the path is changed along with it, so that 15 stays out and
// 14, the message also given for D-Bus services, is seen. SetguardAdmin passes here and is refused
// under "regular".
INSTANTIATE_TEST_SUITE_P(
    SystemService, DesktopKestjailCases,
    testing::Values(
        KestjailCase{"Complete", withSandbox(systemService({"ExecSystemServiceAutostart=true"})), {}, "org.example.app", "mdm"},
        KestjailCase{"RootGroup",
             withSandbox(systemService({"ExecSystemServiceGroup=root"})),
             {kestjail(17)},
             "org.example.app",
             "mdm"},
        KestjailCase{"OtherUser",
             withSandbox(systemService({"ExecSystemServiceUser=root"})),
             {kestjail(17)},
             "org.example.app",
             "mdm"},
        KestjailCase{"Incomplete",
             withSandbox(systemService({"ExecSystemServiceGroup"})),
             {kestjail(16)},
             "org.example.app",
             "mdm"},
        KestjailCase{"NoTrailingSlash",
             withSandbox(systemService({"ExecSystemService=/usr/libexec/org.example.app"})),
             {kestjail(15)},
             "org.example.app",
             "mdm"},
        KestjailCase{"DashInName",
             withSandbox(systemService({"ApplicationName=my-app",
                                        "ExecSystemService=/usr/libexec/org.example.my-app/d"})),
             {kestjail(13), kestjail(14)},
             "org.example.my-app",
             "mdm"},
        KestjailCase{"MdmPermissions", withSandbox({"Permissions=Internet;SetguardAdmin;"}), {}, "org.example.app", "mdm"}),
    testing::PrintToStringParamName());

// Refused permissions are reported one by one in list order. A name with one "@" between two
// non-empty parts is accepted without being looked up in the profile; "@Pictures", "Pictures@" and
// "a@b@c" lack that form and are reported whole. Adjacent semicolons count as one separator, so
// ";;Internet" yields a single empty item and one message, not two.
INSTANTIATE_TEST_SUITE_P(
    Permissions, DesktopKestjailCases,
    testing::Values(KestjailCase{"ProfilePermissions", withSandbox({"Permissions=Internet;Camera;Pictures"}), {}},
                    KestjailCase{"BeyondProfile",
                         withSandbox({"Permissions=Internet;SetguardAdmin;VPN"}),
                         {kestjail(4, {"SetguardAdmin"}), kestjail(4, {"VPN"})}},
                    KestjailCase{"SharedPermissionNotTested", withSandbox({"Permissions=Pictures@Shared"}), {}},
                    KestjailCase{"MalformedSharedPermissions",
                         withSandbox({"Permissions=@Pictures;Pictures@;a@b@c"}),
                         {kestjail(4, {"@Pictures"}), kestjail(4, {"Pictures@"}), kestjail(4, {"a@b@c"})}},
                    KestjailCase{"EmptyPermission", withSandbox({"Permissions=;;Internet"}), {kestjail(4, {""})}}),
    testing::PrintToStringParamName());

// The task group holds a bad Type and an unknown key, which DesktopIntents would normally report
// as messages 6 and 0. Its silence therefore shows that the task check did not take place.
TEST(DesktopKestjail, NoSandboxGroupStopsTheSandboxAndTaskChecks)
{
    // One object serves both runs, so the second validator works with the log the first has left.
    // Separate objects would lose the flag.
    DesktopChecks checks;
    const std::string text = mainGroup() + "[X-Task sync]\nType=daily\nFoo=1\n";
    EXPECT_EQ(checks.run<DesktopKestjail>(text), printed({kestjail(1)}));
    EXPECT_TRUE(checks.logger().getFlag(Logger::NoSandboxSection));
    // Must come after the DesktopKestjail run, which sets the flag. The empty result also shows
    // that run returns the output of its own call, without message 1 from before.
    EXPECT_EQ(checks.run<Validator::DesktopIntents>(text), "");
}

// The launcher library belongs to QML-only applications and to them alone.
TEST(DesktopKestjail, LauncherLibraryFollowsTheQmlRunner)
{
    // Either launcher is enough for a QML-only application, and having both is accepted. For a
    // native one the launcher gives message 19 with the library's name, while an unrelated library
    // is ignored.
    const struct {
        const char *name;
        // Inserted into the spec as it stands, so it must be empty or end in a line break.
        std::string header;
        bool qmlOnly;
        std::vector<Finding> expected;
    } cases[] = {
        {"qml without launcher", "", true, {kestjail(20)}},
        {"qml with one launcher", "Requires: libkestraneapp-launcher\n", true, {}},
        {"qml with both launchers", "Requires: libkestraneapp-launcher libtalvorapp-launcher\n", true, {}},
        {"native with launcher", "Requires: libtalvorapp-launcher\n", false, {kestjail(19, {"libtalvorapp-launcher"})}},
        {"native without launcher", "Requires: libfoo\n", false, {}},
    };
    TestSupport::RpmBuilder builder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requires is a preamble tag, so the header has to stand before %description. The empty
        // %files section is needed for a binary package to be made at all.
        const auto rpm = builder.build("Name: org.example.app\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\n"
                                       "BuildArch: noarch\n" +
                                       c.header + "%description\ns\n%files\n");
        // Built from the package's own metadata instead of a name, because the launcher rule needs
        // its dependencies. The spec uses the default package name, so the unchanged sandbox group
        // matches and adds no message 8.
        DesktopChecks checks(Validator::RpmMeta(rpm.string()), "regular");
        // Normally DesktopDefault sets this flag from Exec. That validator does not run here, so
        // the flag has to be set by hand before the run.
        checks.logger().setFlag(Logger::QmlOnlyApplication, c.qmlOnly);
        EXPECT_EQ(checks.run<DesktopKestjail>(withSandbox({})), printed(c.expected));
    }
}

} // namespace
