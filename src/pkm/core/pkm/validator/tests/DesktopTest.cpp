/*
 * Runs the desktop file checks end to end and compares their complete printed text with the text
 * expected. A test puts files into a DesktopChecks object, calls runDesktop with the payload
 * paths, and builds the expectation with printed() from message group, id and arguments. Since the
 * whole text is compared, an extra, missing or reordered message fails a test just as a wrong one
 * does. Files must be put before runDesktop, because the checks look them up while they run. The
 * later tests follow one key, ExecDBus, through arguments, symbolic links, repeated groups and
 * package mappings.
 */
#include "validator/messages/AttestationMessages.h"
#include "validator/messages/CapabilitiesMessages.h"
#include "validator/messages/DesktopMessages.h"
#include "validator/messages/GeneralMessages.h"
#include "validator/messages/KestjailMessages.h"

#include "package/PackageMappings.h"
#include "validator/tests/DesktopChecks.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;
using Validator::Logger;

namespace {

// The baseline that prints nothing, so a test that adds payload paths to it sees the messages of
// those paths alone.
const std::string kValidDesktop = mainGroup() + sandboxGroup();

Finding desktopFinding(unsigned id)
{
    return {Validator::Messages::desktop, id};
}

Finding kestjailFinding(unsigned id)
{
    return {Validator::Messages::kestjail, id};
}

// The path is the message's argument, so the expectation also pins which payload entry was
// reported.
Finding notAllowedHere(const std::string &path)
{
    return {Validator::Messages::general, 0, {path}};
}

TEST(Desktop, ValidDesktopFilePrintsNothing)
{
    DesktopChecks checks;
    checks.put(checks.desktopPath(), kValidDesktop);
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}), "");
    EXPECT_TRUE(checks.logger().getFlag(Logger::DesktopFileSeen));
}

TEST(Desktop, MissingDesktopFileIsAnErrorOnlyWhereTheProfileNeedsOne)
{
    // Four profiles expect message 0 and four expect message 1; a missing desktop file is reported
    // in both groups, but under a different id.
    const struct {
        const char *profile;
        unsigned message;
    } cases[] = {{"regular", 0},  {"market", 0}, {"systemapp", 0}, {"pwa", 0},
                 {"extended", 1}, {"mdm", 1},    {"auth", 1},      {"antivirus", 1}};
    for (const auto &c : cases) {
        // A new object for each profile keeps the files and logger flags of one case out of the
        // next.
        DesktopChecks checks("org.example.app", c.profile);
        // Neither a shared file outside the organisation nor another desktop file is judged.
        const std::vector<std::string> payload = {"/usr/share/applications/other.desktop",
                                                  "/usr/share/org.example.app/org.example.app.desktop",
                                                  "/usr/share/common/other/z"};
        // The content is deliberately no desktop file: if one of these paths were parsed, its
        // errors would show up beside the single expected message.
        for (const auto &path : payload)
            checks.put(path, "not a desktop file");
        EXPECT_EQ(checks.runDesktop(payload), printed({desktopFinding(c.message)})) << c.profile;
    }
}

TEST(Desktop, BrokenDesktopFileRunsNoSectionAndCountsAsMissing)
{
    DesktopChecks checks;
    // The second Name key is what breaks the file. Message 15 reports that, and message 0 is the
    // one a missing file gives under profiles such as regular, so a broken file yields both.
    checks.put(checks.desktopPath(), "[Desktop Entry]\nName=a\nName=b\n" + sandboxGroup());
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}), printed({desktopFinding(15), desktopFinding(0)}));
    EXPECT_FALSE(checks.logger().getFlag(Logger::DesktopFileSeen));
}

TEST(Desktop, SectionsRunInOrderAndPassTheirFacts)
{
    DesktopChecks checks;
    // QML-only (default checks) makes the launcher library a requirement (sandbox checks).
    checks.put(checks.desktopPath(), mainGroup({"Exec=kestrane-qml org.example.app"}) + sandboxGroup() +
                                         "[Attestation]\n[X-Talvor-Capabilities]\nInput=Pen\n");
    // The expected text fixes the order of the sections: main group, sandbox group, attestation,
    // capabilities. The Attestation group is left empty, so its finding names a key and the group;
    // the capabilities finding names the value Pen and then its key Input.
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}),
              printed({desktopFinding(11),
                       kestjailFinding(20),
                       {Validator::Messages::attestation, 2, {"ActionOnBadAttestation", "Attestation"}},
                       {Validator::Messages::capabilities, 1, {"Pen", "Input"}}}));
}

TEST(Desktop, SharedFilesMustLieInTheOrganisationsDirectory)
{
    // The rows sit on the edges of the prefix comparison. org.examplex begins with the letters of
    // org.example but is another directory, so it is reported. /usr/share/commonplace and
    // /usr/share/common without a slash are not inside the shared directory, so the rule leaves
    // them alone.
    const struct {
        const char *path;
        bool allowed;
    } cases[] = {
        {"/usr/share/common/org.example", true},
        {"/usr/share/common/org.example/data/x", true},
        {"/usr/share/common/org.examplex/y", false},
        {"/usr/share/common/other/z", false},
        {"/usr/share/common/", false},
        {"/usr/share/commonplace", true},
        {"/usr/share/common", true},
    };
    DesktopChecks checks;
    std::vector<std::string> payload = {checks.desktopPath()};
    std::vector<Finding> expected;
    for (const auto &c : cases) {
        // Payload and expected findings grow in the same loop because the messages come out in
        // payload order.
        payload.push_back(c.path);
        if (!c.allowed)
            expected.push_back(notAllowedHere(c.path));
    }
    checks.put(checks.desktopPath(), kValidDesktop);
    EXPECT_EQ(checks.runDesktop(payload), printed(expected));
}

TEST(Desktop, WithoutOrganisationOnlyTheSharedDirectoryItselfPasses)
{
    // Nothing stands before the dot of this package name, so the organisation is empty and its
    // directory becomes /usr/share/common/ itself. That path is reported for org.example in the
    // test above but passes here, while anything below it is still reported.
    DesktopChecks checks(".app");
    checks.put(checks.desktopPath(), mainGroup({"Icon=.app", "Exec=.app"}) + sandboxGroup({"OrganizationName"}));
    EXPECT_EQ(checks.runDesktop({checks.desktopPath(), "/usr/share/common/", "/usr/share/common/x"}),
              printed({kestjailFinding(10), kestjailFinding(12), notAllowedHere("/usr/share/common/x")}));
}

TEST(Desktop, DBusExecutableMustBeTheMainBinaryOrLieInLibexec)
{
    // Printed as a bare line rather than through a numbered message, and it comes before the
    // finding when both appear.
    const std::string noFile = "ExecDBus error: No such file or directory\n";
    // Two rules meet here. The main binary is recognised by its path as written, up to the first
    // space, so it passes even when the file is missing, while the detour through /usr/bin/../bin
    // is rejected although it leads to the same file. Any other path has to resolve to an existing
    // file in the libexec directory.
    const struct {
        const char *name;
        std::string execDBus;
        std::vector<std::string> files;
        std::string expected;
    } cases[] = {
        {"main binary", "/usr/bin/org.example.app", {"/usr/bin/org.example.app"}, ""},
        {"main binary with arguments", "/usr/bin/org.example.app --dbus", {"/usr/bin/org.example.app"}, ""},
        // The path is resolved whatever the comparison decides.
        {"main binary missing", "/usr/bin/org.example.app", {}, noFile},
        {"libexec", "/usr/libexec/org.example.app/service", {"/usr/libexec/org.example.app/service"}, ""},
        {"libexec missing", "/usr/libexec/org.example.app/service", {}, noFile + printed({kestjailFinding(18)})},
        {"other binary", "/usr/bin/other", {"/usr/bin/other"}, printed({kestjailFinding(18)})},
        {"main binary by another path",
         "/usr/bin/../bin/org.example.app",
         {"/usr/bin/org.example.app"},
         printed({kestjailFinding(18)})},
        {"relative", "org.example.app", {}, noFile + printed({kestjailFinding(18)})},
    };
    for (const auto &c : cases) {
        DesktopChecks checks;
        for (const auto &file : c.files)
            checks.put(file);
        checks.put(checks.desktopPath(), mainGroup() + sandboxGroup({"ExecDBus=" + c.execDBus}));
        EXPECT_EQ(checks.runDesktop({checks.desktopPath()}), c.expected) << c.name;
    }
}

TEST(Desktop, DBusExecutableIsJudgedWhereItResolves)
{
    DesktopChecks checks;
    checks.put("/usr/bin/other");
    checks.put(checks.desktopPath(), mainGroup() + sandboxGroup({"ExecDBus=/usr/libexec/org.example.app/link"}));
    // create_symlink does not create parent directories, so they have to exist first.
    std::filesystem::create_directories(checks.localFileOf("/usr/libexec/org.example.app"));
    // The target is relative to the link's own directory: two levels up from
    // usr/libexec/org.example.app is usr, which gives usr/bin/other inside the test root. The link
    // lies in libexec but its target does not, hence finding 18.
    std::filesystem::create_symlink("../../bin/other", checks.localFileOf("/usr/libexec/org.example.app/link"));
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}), printed({kestjailFinding(18)}));
}

TEST(Desktop, DBusExecutableOfTheLastSandboxGroupIsJudged)
{
    DesktopChecks checks;
    // The first group names the main binary, which is not put here. Judging that group would print
    // the "No such file" line, so its absence from the expected text shows that the second group's
    // value was used.
    checks.put(checks.desktopPath(), mainGroup() + sandboxGroup({"ExecDBus=/usr/bin/org.example.app"}) +
                                         "[Kestjail]\nOrganizationName=org.example\nApplicationName=app\n"
                                         "ExecDBus=/usr/bin/other\n");
    checks.put("/usr/bin/other");
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}), printed({kestjailFinding(5), kestjailFinding(0), kestjailFinding(18)}));
}

TEST(Desktop, DBusExecutableIsLookedUpThroughTheMappings)
{
    // With these mappings an installed path is looked up at its place in the payload, for example
    // /usr/libexec/org.example.app/service at libexec/service.
    const auto mappings =
        Core::PKM::packageMappings("org.example.app", "KEY", "org.example", "app", Core::PKM::MappingKind::Payload);
    const struct {
        const char *execDBus;
        const char *file;
        bool allowed;
    } cases[] = {
        {"/usr/bin/org.example.app", "bin/org.example.app", true},
        {"/usr/libexec/org.example.app/service", "libexec/service", true},
        {"/usr/bin/other", "bin/other", false},
    };
    for (const auto &c : cases) {
        DesktopChecks checks;
        // The file exists under its payload path and not under /usr, so a lookup that ignored the
        // mappings would print the "No such file" line.
        checks.put(std::string("/") + c.file);
        checks.put(checks.desktopPath(), mainGroup() + sandboxGroup({std::string("ExecDBus=") + c.execDBus}));
        EXPECT_EQ(checks.runDesktop({checks.desktopPath()}, mappings), c.allowed ? "" : printed({kestjailFinding(18)}))
            << c.execDBus;
    }
}

TEST(Desktop, NoSandboxGroupSkipsTheDBusRule)
{
    DesktopChecks checks;
    // /usr/bin/other does not exist here and would be rejected if it did, so the rule would leave
    // a trace if it read ExecDBus from a group other than the sandbox one.
    checks.put(checks.desktopPath(), mainGroup() + "[X-Other]\nExecDBus=/usr/bin/other\n");
    EXPECT_EQ(checks.runDesktop({checks.desktopPath()}),
              printed({{Validator::Messages::desktop, 2, {"X-Other"}}, kestjailFinding(1)}));
}

} // namespace
