/*
 * Validates whole RPM packages, built on the spot, to see that the desktop-file rules take effect
 * in a run over a real payload. The fixture adds the sources, generates a spec for the chosen
 * desktop path, builds the package and hands it to the payload validation with a profile. Tests
 * then look at the failed entries, the finish verdict and the printed text, which they search for
 * parts instead of comparing it whole.
 */
#include "validator/Config.h"
#include "validator/Profile.h"
#include "validator/messages/DesktopMessages.h"
#include "validator/messages/KestjailMessages.h"

#include "support/RpmBuilder.h"
#include "support/TempDir.h"
#include "validator/tests/DesktopChecks.h"
#include "validator/tests/PackagePayload.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;

namespace {

const std::string kDesktopPath = "/usr/share/applications/org.example.app.desktop";

// A QML-only application (it needs no binary of its own) with its desktop file at the given path
// (none when empty) and its QML data.
std::string applicationSpec(const std::string &desktopPath)
{
    std::string install =
        "%install\ninstall -D -m 0644 %{SOURCE1} %{buildroot}/usr/share/org.example.app/qml/main.qml\n";
    std::string files = "%files\n/usr/share/org.example.app\n";
    // rpmbuild fails on a listed file that was not installed, and by default on an installed one
    // that is not listed, so the path goes into both sections or neither.
    if (!desktopPath.empty()) {
        install += "install -D -m 0644 %{SOURCE0} %{buildroot}" + desktopPath + "\n";
        files += desktopPath + "\n";
    }
    return "Name: org.example.app\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\nBuildArch: noarch\n"
           "Requires: libtalvorapp-launcher\nSource0: app.desktop\nSource1: main.qml\n%description\ns\n" +
           install + files;
}

// Exec is replaced because the default names a binary under /usr/bin, which this package doesn't
// contain.
const std::string kQmlDesktop = mainGroup({"Exec=kestrane-qml org.example.app"}) + sandboxGroup();

class DesktopContentRun : public testing::Test {
protected:
    // The source names must match Source0 and Source1 in the spec, and both are added before the
    // build. With an empty path the desktop text is still a source, but the spec installs nothing
    // from it.
    TestSupport::PayloadOutcome validate(const std::string &desktopPath, const std::string &desktopText,
                                         const std::string &profile = "regular")
    {
        m_builder.addSource("app.desktop", desktopText);
        m_builder.addSource("main.qml", "import QtQuick 2.0\nItem {}\n");
        return TestSupport::validatePayload(m_builder.build(applicationSpec(desktopPath)), m_extraction.path(),
                                            Validator::Config(Validator::Profile::fromName(profile)));
    }

    TestSupport::ValidationRoot m_root;
    TestSupport::RpmBuilder m_builder;
    TestSupport::TempDir m_extraction{"extraction"};
};

TEST_F(DesktopContentRun, WellFormedDesktopFileDrawsOnlyTheQmlNote)
{
    const auto outcome = validate(kDesktopPath, kQmlDesktop);
    EXPECT_THAT(outcome.failedEntries, testing::IsEmpty());
    EXPECT_THAT(outcome.printed, HasSubstr(printed({{Validator::Messages::desktop, 11}})));
    for (const char *set : {"[desktop] Desktop", "[kestjail]", "[libtalvorapp]", "Desktop file is missing"})
        EXPECT_THAT(outcome.printed, Not(HasSubstr(set)));
}

// The desktop text is the same in each case, so its place, its name or its absence alone causes
// the refusal. That is read from the finish verdict, since a missing file has no entry to fail.
TEST_F(DesktopContentRun, RefusesAPackageWithoutItsOwnDesktopFile)
{
    const struct {
        const char *name;
        std::string desktopPath;
    } cases[] = {
        {"no desktop file", ""},
        {"data directory", "/usr/share/org.example.app/org.example.app.desktop"},
        {"another name", "/usr/share/applications/other.desktop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = validate(c.desktopPath, kQmlDesktop);
        EXPECT_TRUE(outcome.finishFailed);
        EXPECT_THAT(outcome.printed, HasSubstr(printed({{Validator::Messages::desktop, 0}})));
    }
}

// Each profile refuses a different part of its list: regular turns down VPN and SetguardAdmin,
// extended just SetguardAdmin, and mdm takes that one but not PwaRunner. The failure lands on the
// desktop file's entry alone.
TEST_F(DesktopContentRun, RefusesSandboxPermissionsBeyondTheProfileAtTheDesktopFile)
{
    const struct {
        const char *profile;
        const char *permissions;
        std::vector<std::string> refused;
    } cases[] = {
        {"regular", "Internet;VPN;SetguardAdmin", {"VPN", "SetguardAdmin"}},
        {"extended", "Internet;VPN;SetguardAdmin", {"SetguardAdmin"}},
        {"mdm", "Internet;SetguardAdmin;PwaRunner", {"PwaRunner"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        const auto outcome = validate(kDesktopPath,
                                      mainGroup({"Exec=kestrane-qml org.example.app"}) +
                                          sandboxGroup({std::string("Permissions=") + c.permissions}),
                                      c.profile);
        EXPECT_THAT(outcome.failedEntries, ElementsAre(kDesktopPath));
        // The findings are rendered into one string, so they must be printed back to back, in the
        // order of the permission list.
        std::vector<Finding> expected;
        for (const auto &permission : c.refused)
            expected.push_back({Validator::Messages::kestjail, 4, {permission}});
        EXPECT_THAT(outcome.printed, HasSubstr(printed(expected)));
    }
}

} // namespace
