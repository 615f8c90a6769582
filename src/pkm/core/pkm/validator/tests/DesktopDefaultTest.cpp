/*
 * Runs the DesktopDefault validator over small desktop files and compares what it logs with the
 * exact messages expected. Table rows start from the valid main group made by mainGroup(), change
 * some lines or append groups, and pass the text to DesktopChecks::run. The result must equal
 * printed() of the expected findings, so a missing, surplus or reordered message fails the case.
 * The validator also leaves flags in the logger, which have to be read after run. The last two
 * tests build DesktopChecks with another profile or package name to reach rules that the tables,
 * bound to its defaults, cannot.
 */
#include "validator/DesktopDefault.h"
#include "validator/messages/DesktopMessages.h"

#include "validator/tests/DesktopChecks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using Validator::DesktopDefault;
using Validator::Logger;

namespace {

// Binds a message number to the desktop message table. The arguments must stand in the order the
// validator passes them, for instance value, group, key for message 13.
Finding desktop(unsigned id, std::vector<std::string> args = {})
{
    return {Validator::Messages::desktop, id, std::move(args)};
}

// An empty expected list demands silence, so such rows catch a rule that fires too widely.
struct Case {
    // Ends up in the test name, so it must be unique within its instantiation and consist of ASCII
    // letters, digits and underscores.
    const char *name;
    std::string text;
    std::vector<Finding> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. PrintToStringParamName takes the test name from its output; without it the struct would
// be printed as raw bytes, which make no valid name.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// This group is accepted when the main group lists its method: "X-Share-Methods=Foo;" lets it
// pass, while "X-Share-Methods=Bar;" draws message 2 with the full group name.
const std::string kShareGroup = "[X-Share Method Foo]\nX-Anything=1\n";

class DesktopDefaultCases : public testing::TestWithParam<Case> {};

TEST_P(DesktopDefaultCases, LogExactlyTheExpectedMessages)
{
    // A new object for each case brings its own logger, so a flag set by an earlier case cannot
    // satisfy the check below.
    DesktopChecks checks;
    EXPECT_EQ(checks.run<DesktopDefault>(GetParam().text), printed(GetParam().expected));
    // Expected for faulty files as well: the flag records that a desktop file was there, not that
    // it passed.
    EXPECT_TRUE(checks.logger().getFlag(Logger::DesktopFileSeen));
}

// Message 2 carries the name of a group that is not accepted. The task prefix includes the blank,
// so "X-Task sync" passes and a bare "X-Task" is refused. B is placed before A in the last row to
// show that groups are not sorted before they are reported.
INSTANTIATE_TEST_SUITE_P(
    Groups, DesktopDefaultCases,
    testing::Values(
        Case{"MainAndSandboxGroupsOnly", mainGroup() + "[X-Application]\nA=b\n", {}},
        Case{"EveryKnownGroup",
             mainGroup() + "[X-Kestjail]\n[Kestjail]\n[X-Talvor-Application]\n[X-Talvor-SplashScreen]\n"
                           "[Attestation]\n[X-Talvor-Capabilities]\n",
             {}},
        Case{"CustomGroup", mainGroup() + "[X-Custom]\n", {desktop(2, {"X-Custom"})}},
        Case{"ShareMethodListed", mainGroup({"X-Share-Methods=Foo;"}) + kShareGroup, {}},
        Case{"ShareMethodNotListed",
             mainGroup({"X-Share-Methods=Bar;"}) + kShareGroup,
             {desktop(2, {"X-Share Method Foo"})}},
        Case{"TaskGroup", mainGroup() + "[X-Task sync]\n[X-Service daemon]\n", {}},
        Case{"TaskWithoutBlank", mainGroup() + "[X-Task]\n", {desktop(2, {"X-Task"})}},
        Case{"GroupsReportedInFileOrder", mainGroup() + "[B]\n[A]\n", {desktop(2, {"B"}), desktop(2, {"A"})}}),
    testing::PrintToStringParamName());

// An unknown key gives message 12 and a value outside its table message 13, once for the offending
// item: "Portrait;Upside;" reports Upside alone, and the closing semicolon adds no empty item.
// Colours need a hash followed by three or six hexadecimal digits, so "#fff" and "#A0B1C2" pass
// while "#ffff", "#GGGGGG" and "ffffff" give message 14.
INSTANTIATE_TEST_SUITE_P(
    PresentationGroups, DesktopDefaultCases,
    testing::Values(Case{"KnownApplicationKeys",
                         mainGroup() +
                             "[X-Talvor-Application]\nOrientation=Portrait;LandscapeInverted;\nIconMode=Crop\n"
                             "ExtraLargeScreenOrientation=All\n",
                         {}},
                    Case{"UnknownApplicationKey",
                         mainGroup() + "[X-Talvor-Application]\nColor=1\n",
                         {desktop(12, {"Color", "X-Talvor-Application"})}},
                    Case{"OrientationOutsideTable",
                         mainGroup() + "[X-Talvor-Application]\nOrientation=Portrait;Upside;\n",
                         {desktop(13, {"Upside", "X-Talvor-Application", "Orientation"})}},
                    Case{"IconModeOutsideTable",
                         mainGroup() + "[X-Talvor-Application]\nIconMode=Fit\n",
                         {desktop(13, {"Fit", "X-Talvor-Application", "IconMode"})}},
                    Case{"SplashColours",
                         mainGroup() + "[X-Talvor-SplashScreen]\nGradientStartColor=#fff\nGradientEndColor=#A0B1C2\n",
                         {}},
                    Case{"SplashNoColours",
                         mainGroup() + "[X-Talvor-SplashScreen]\nGradientStartColor=#ffff\nGradientEndColor=#GGGGGG\n",
                         {desktop(14, {"#ffff", "X-Talvor-SplashScreen", "GradientStartColor"}),
                          desktop(14, {"#GGGGGG", "X-Talvor-SplashScreen", "GradientEndColor"})}},
                    Case{"SplashWithoutHash",
                         mainGroup() + "[X-Talvor-SplashScreen]\nGradientEndColor=ffffff\n",
                         {desktop(14, {"ffffff", "X-Talvor-SplashScreen", "GradientEndColor"})}},
                    Case{"UnknownSplashKey",
                         mainGroup() + "[X-Talvor-SplashScreen]\nColor=#fff\n",
                         {desktop(12, {"Color", "X-Talvor-SplashScreen"})}},
                    // Both presentation groups are checked before any group is judged.
                    Case{"PresentationBeforeGroupRule",
                         mainGroup() + "[X-Custom]\n[X-Talvor-SplashScreen]\nColor=#fff\n",
                         {desktop(12, {"Color", "X-Talvor-SplashScreen"}), desktop(2, {"X-Custom"})}}),
    testing::PrintToStringParamName());

// A missing Name gives 6 and then 7, because the absent value also fails the test of its content;
// a Name that is present but bad gives 7 alone. A localised Name[de] does not stand in for the
// plain key. The bytes C2 A0 are a no-break space in UTF-8, allowed inside a name but not as the
// whole of it. That literal is split before "App" because a hexadecimal escape would otherwise
// take in the letter A as a further digit.
INSTANTIATE_TEST_SUITE_P(
    MainKeys, DesktopDefaultCases,
    testing::Values(Case{"NameMissing", mainGroup({"Name"}), {desktop(6), desktop(7)}},
                    Case{"NameOnlyBlanks", mainGroup({"Name=\xC2\xA0"}), {desktop(7)}},
                    Case{"NameWithNoBreakSpace",
                         mainGroup({"Name=My\xC2\xA0"
                                    "App"}),
                         {}},
                    Case{"NameWithTab", mainGroup({"Name=My\tApp"}), {desktop(7)}},
                    Case{"NameWithPrivateUse", mainGroup({"Name=My\xEE\x80\x80"}), {desktop(7)}},
                    Case{"LocalisedNameOnly", mainGroup({"Name", "Name[de]=Beispiel"}), {desktop(6), desktop(7)}},
                    Case{"IconOfAnotherName", mainGroup({"Icon=other"}), {desktop(8, {"org.example.app"})}},
                    Case{"TypeLink", mainGroup({"Type=Link"}), {desktop(10)}},
                    Case{"TypeMissing", mainGroup({"Type"}), {desktop(10)}}),
    testing::PrintToStringParamName());

// The package name must be followed by the end of the value or a blank, so "org.example.app2" and
// a tab both give message 9. A QML runner with the right package gives 11, and a missing or
// different toolkit then adds 3. Without a QML runner the toolkit is judged by other messages:
// "qt5" and "generic" give 4, while "gtk" or no value gives 5.
INSTANTIATE_TEST_SUITE_P(
    ExecAndToolkit, DesktopDefaultCases,
    testing::Values(Case{"PackageName", mainGroup({"Exec=org.example.app"}), {}},
                    Case{"PackageNameWithArguments", mainGroup({"Exec=org.example.app --flag %u"}), {}},
                    Case{"BinaryPath", mainGroup({"Exec=/usr/bin/org.example.app"}), {}},
                    Case{"OtherBinary", mainGroup({"Exec=/usr/bin/org.example.app2"}), {desktop(9)}},
                    Case{"OtherName", mainGroup({"Exec=org.example.app2"}), {desktop(9)}},
                    Case{"TabBeforeArguments", mainGroup({"Exec=org.example.app\tx"}), {desktop(9)}},
                    Case{"ExecMissing", mainGroup({"Exec"}), {desktop(9)}},
                    Case{"QmlRunner", mainGroup({"Exec=kestrane-qml org.example.app"}), {desktop(11)}},
                    Case{"OtherQmlRunner", mainGroup({"Exec=talvor-qml org.example.app --x"}), {desktop(11)}},
                    Case{"QmlRunnerWithoutToolkit",
                         mainGroup({"Exec=kestrane-qml org.example.app", "X-Tuvo-Application-Type"}),
                         {desktop(11), desktop(3)}},
                    Case{"QmlRunnerWithOtherToolkit",
                         mainGroup({"Exec=kestrane-qml org.example.app", "X-Tuvo-Application-Type=qt5"}),
                         {desktop(11), desktop(3)}},
                    // A failed Exec leaves the application not QML-only.
                    Case{"FailedExecWithoutToolkit",
                         mainGroup({"Exec=kestrane-qml other", "X-Tuvo-Application-Type"}),
                         {desktop(9), desktop(5)}},
                    Case{"FailedExecWithOtherToolkit",
                         mainGroup({"Exec=kestrane-qml other", "X-Tuvo-Application-Type=generic"}),
                         {desktop(9), desktop(4)}},
                    Case{"OtherToolkit", mainGroup({"X-Tuvo-Application-Type=qt5"}), {desktop(4)}},
                    Case{"UnknownToolkit", mainGroup({"X-Tuvo-Application-Type=gtk"}), {desktop(5)}},
                    Case{"ToolkitMissing", mainGroup({"X-Tuvo-Application-Type"}), {desktop(5)}}),
    testing::PrintToStringParamName());

// The flags outlive the check, and DesktopKestjail depends on the QML one for its launcher rule.
// The two are independent: a QML application with toolkit qt5 sets the first and not the second.
// In the last row the runner is right but the package is not, so the application does not count as
// QML-only.
TEST(DesktopDefault, LeavesTheQmlAndToolkitFactsInTheLog)
{
    const struct {
        const char *name;
        std::vector<std::string> changes;
        bool qmlOnly;
        bool kvarda;
    } cases[] = {
        {"native kvarda", {}, false, true},
        {"qml kvarda", {"Exec=kestrane-qml org.example.app"}, true, true},
        {"qml other toolkit", {"Exec=talvor-qml org.example.app", "X-Tuvo-Application-Type=qt5"}, true, false},
        {"failed exec", {"Exec=kestrane-qml other"}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that flags set by one row do not carry over to the next.
        DesktopChecks checks;
        checks.run<DesktopDefault>(mainGroup(c.changes));
        EXPECT_EQ(checks.logger().getFlag(Logger::QmlOnlyApplication), c.qmlOnly);
        EXPECT_EQ(checks.logger().getFlag(Logger::KvardaApplicationType), c.kvarda);
    }
}

// Under the "pwa" profile the rule is turned round: the path of the application's own binary,
// valid for a regular package, gives message 9, and the runner's path passes with or without
// arguments.
TEST(DesktopDefault, WebApplicationsRunOnlyThroughTheWebRunner)
{
    const struct {
        const char *exec;
        std::vector<Finding> expected;
    } cases[] = {
        {"/usr/bin/ru.zyl.pagecraft", {}},
        {"/usr/bin/ru.zyl.pagecraft --app org.example.app", {}},
        {"/usr/bin/org.example.app", {desktop(9)}},
        {"org.example.app", {desktop(9)}},
    };
    for (const auto &c : cases) {
        DesktopChecks checks("org.example.app", "pwa");
        EXPECT_EQ(checks.run<DesktopDefault>(mainGroup({std::string("Exec=") + c.exec})), printed(c.expected))
            << c.exec;
    }
}

// With an empty package name an empty Exec draws nothing, although a missing Exec gives message 9
// for a named package. Icon is emptied too, since it has to equal the package name and would
// otherwise add message 8.
TEST(DesktopDefault, EmptyPackageNameWithEmptyExecEndsTheExecCheckSilently)
{
    DesktopChecks checks("", "regular");
    EXPECT_EQ(checks.run<DesktopDefault>(mainGroup({"Icon=", "Exec="})), "");
}

} // namespace
