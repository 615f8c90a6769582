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

struct Case {
    const char *name;
    std::string text;
    std::vector<Finding> expected;
    std::string package = "org.example.app";
    std::string profile = "regular";
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string withSandbox(const std::vector<std::string> &changes)
{
    return mainGroup() + sandboxGroup(changes);
}

class DesktopKestjailCases : public testing::TestWithParam<Case> {};

TEST_P(DesktopKestjailCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks(GetParam().package, GetParam().profile);
    EXPECT_EQ(checks.run<DesktopKestjail>(GetParam().text), printed(GetParam().expected));
    EXPECT_FALSE(checks.logger().getFlag(Logger::NoSandboxSection));
}

INSTANTIATE_TEST_SUITE_P(
    Sections, DesktopKestjailCases,
    testing::Values(Case{"ApplicationSection", withSandbox({}), {}},
                    Case{"OnlyXKestjail",
                         mainGroup() + "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(2)}},
                    Case{"OnlyKestjail",
                         mainGroup() + "[Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(5)}},
                    // The last present section is read: its names match, those of X-Application do not.
                    Case{"ApplicationAndXKestjail",
                         mainGroup() + sandboxGroup({"ApplicationName=other", "Foo=1"}) +
                             "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=app\n",
                         {kestjail(0)}},
                    Case{"AllThree",
                         mainGroup() + sandboxGroup({"Foo=1"}) + "[X-Kestjail]\nBar=1\n" +
                             "[Kestjail]\nOrganizationName=org.example\nApplicationName=app\nBaz=1\n",
                         {kestjail(5), kestjail(0), kestjail(3, {"Baz"})}}),
    testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(Keys, DesktopKestjailCases,
                         testing::Values(Case{"AllowedKeys",
                                              withSandbox({"ExecDBus=/usr/bin/org.example.app",
                                                           "ExportDBusInterfaces=a", "Intents=Start;"}),
                                              {}},
                                         Case{"UnknownKeysInFileOrder",
                                              withSandbox({"Zeta=1", "Alpha=1"}),
                                              {kestjail(3, {"Zeta"}), kestjail(3, {"Alpha"})}},
                                         Case{"LocalisedKey",
                                              withSandbox({"ApplicationName[de]=app"}),
                                              {kestjail(3, {"ApplicationName[de]"})}},
                                         Case{"SystemServiceOutsideMdm",
                                              withSandbox({"ExecSystemService=/usr/libexec/org.example.app/d"}),
                                              {kestjail(3, {"ExecSystemService"})}}),
                         testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(
    Names, DesktopKestjailCases,
    testing::Values(
        Case{"UpperCaseOrganisation", withSandbox({"OrganizationName=Org.example"}), {kestjail(10)}, "Org.example.app"},
        Case{"OrganisationStartsWithDigit",
             withSandbox({"OrganizationName=1org.example"}),
             {kestjail(11)},
             "1org.example.app"},
        Case{
            "LabelStartsWithDigit", withSandbox({"OrganizationName=org.2example"}), {kestjail(11)}, "org.2example.app"},
        Case{"OneLabel", withSandbox({"OrganizationName=example"}), {kestjail(12)}, "example.app"},
        Case{"LeadingDot", withSandbox({"OrganizationName=.org.example"}), {kestjail(12)}, ".org.example.app"},
        Case{"TrailingDot", withSandbox({"OrganizationName=org.example."}), {kestjail(12)}, "org.example..app"},
        Case{"DoubleDot", withSandbox({"OrganizationName=org..example"}), {kestjail(12)}, "org..example.app"},
        Case{"EmptyOrganisation", withSandbox({"OrganizationName="}), {kestjail(10), kestjail(12), kestjail(8)}},
        Case{"EmptyOrganisationOfMatchingPackage",
             withSandbox({"OrganizationName="}),
             {kestjail(10), kestjail(12)},
             ".app"},
        Case{"DashInName", withSandbox({"ApplicationName=my-app"}), {kestjail(13)}, "org.example.my-app"},
        Case{"DashInNameWithDBus",
             withSandbox({"ApplicationName=my-app", "ExecDBus=/usr/bin/org.example.my-app"}),
             {kestjail(13), kestjail(14)},
             "org.example.my-app"},
        Case{"ReservedPart",
             withSandbox({"ApplicationName=app.task_worker"}),
             {kestjail(7, {".task_"})},
             "org.example.app.task_worker"},
        Case{"TwoReservedParts",
             withSandbox({"ApplicationName=a.instance_.service_"}),
             {kestjail(7, {".instance_"}), kestjail(7, {".service_"})},
             "org.example.a.instance_.service_"},
        Case{"UnderscoreFirst", withSandbox({"ApplicationName=_app"}), {}, "org.example._app"},
        Case{"DashFirst", withSandbox({"ApplicationName=-app"}), {kestjail(13)}, "org.example.-app"},
        Case{"DigitFirst", withSandbox({"ApplicationName=1app"}), {kestjail(6)}, "org.example.1app"},
        Case{"IllegalCharacter", withSandbox({"ApplicationName=a+b"}), {kestjail(6)}, "org.example.a+b"},
        Case{"EmptyApplicationName", withSandbox({"ApplicationName="}), {kestjail(6), kestjail(8)}},
        Case{"OtherPackage", withSandbox({}), {kestjail(8)}, "org.example.other"},
        Case{"PackageOf80Characters",
             withSandbox({"ApplicationName=" + std::string(68, 'a')}),
             {},
             "org.example." + std::string(68, 'a')},
        Case{"PackageOf81Characters",
             withSandbox({"ApplicationName=" + std::string(69, 'a')}),
             {kestjail(9)},
             "org.example." + std::string(69, 'a')}),
    testing::PrintToStringParamName());

const std::vector<std::string> kSystemService = {
    "ExecSystemService=/usr/libexec/org.example.app/daemon",
    "ExecSystemServiceUser=kestrane-mdm",
    "ExecSystemServiceGroup=privileged",
};

std::vector<std::string> systemService(std::vector<std::string> changes)
{
    std::vector<std::string> lines = kSystemService;
    lines.insert(lines.end(), changes.begin(), changes.end());
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    SystemService, DesktopKestjailCases,
    testing::Values(
        Case{"Complete", withSandbox(systemService({"ExecSystemServiceAutostart=true"})), {}, "org.example.app", "mdm"},
        Case{"RootGroup",
             withSandbox(systemService({"ExecSystemServiceGroup=root"})),
             {kestjail(17)},
             "org.example.app",
             "mdm"},
        Case{"OtherUser",
             withSandbox(systemService({"ExecSystemServiceUser=root"})),
             {kestjail(17)},
             "org.example.app",
             "mdm"},
        Case{"Incomplete",
             withSandbox(systemService({"ExecSystemServiceGroup"})),
             {kestjail(16)},
             "org.example.app",
             "mdm"},
        Case{"NoTrailingSlash",
             withSandbox(systemService({"ExecSystemService=/usr/libexec/org.example.app"})),
             {kestjail(15)},
             "org.example.app",
             "mdm"},
        Case{"DashInName",
             withSandbox(systemService({"ApplicationName=my-app",
                                        "ExecSystemService=/usr/libexec/org.example.my-app/d"})),
             {kestjail(13), kestjail(14)},
             "org.example.my-app",
             "mdm"},
        Case{"MdmPermissions", withSandbox({"Permissions=Internet;SetguardAdmin;"}), {}, "org.example.app", "mdm"}),
    testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(
    Permissions, DesktopKestjailCases,
    testing::Values(Case{"ProfilePermissions", withSandbox({"Permissions=Internet;Camera;Pictures"}), {}},
                    Case{"BeyondProfile",
                         withSandbox({"Permissions=Internet;SetguardAdmin;VPN"}),
                         {kestjail(4, {"SetguardAdmin"}), kestjail(4, {"VPN"})}},
                    Case{"SharedPermissionNotTested", withSandbox({"Permissions=Pictures@Shared"}), {}},
                    Case{"MalformedSharedPermissions",
                         withSandbox({"Permissions=@Pictures;Pictures@;a@b@c"}),
                         {kestjail(4, {"@Pictures"}), kestjail(4, {"Pictures@"}), kestjail(4, {"a@b@c"})}},
                    Case{"EmptyPermission", withSandbox({"Permissions=;;Internet"}), {kestjail(4, {""})}}),
    testing::PrintToStringParamName());

TEST(DesktopKestjail, NoSandboxGroupStopsTheSandboxAndTaskChecks)
{
    DesktopChecks checks;
    const std::string text = mainGroup() + "[X-Task sync]\nType=daily\nFoo=1\n";
    EXPECT_EQ(checks.run<DesktopKestjail>(text), printed({kestjail(1)}));
    EXPECT_TRUE(checks.logger().getFlag(Logger::NoSandboxSection));
    EXPECT_EQ(checks.run<Validator::DesktopIntents>(text), "");
}

// The launcher library belongs to QML-only applications and to them alone.
TEST(DesktopKestjail, LauncherLibraryFollowsTheQmlRunner)
{
    const struct {
        const char *name;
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
        const auto rpm = builder.build("Name: org.example.app\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\n"
                                       "BuildArch: noarch\n" +
                                       c.header + "%description\ns\n%files\n");
        DesktopChecks checks(Validator::RpmMeta(rpm.string()), "regular");
        checks.logger().setFlag(Logger::QmlOnlyApplication, c.qmlOnly);
        EXPECT_EQ(checks.run<DesktopKestjail>(withSandbox({})), printed(c.expected));
    }
}

} // namespace
