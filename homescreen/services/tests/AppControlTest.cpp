/*
 * Checks which desktop files AppControl reports as uninstallable and which launcher items it takes
 * for the current user's own links. The first two tests mount an overlay on /usr/share, write the
 * configuration there and then construct AppControl, whose constructor reports an empty list. The
 * order matters: the configuration has to be in place before the object exists. The link test
 * needs no overlay, as it works on desktop files in the fixture's temporary folders.
 */
#include "AppControl.h"
#include "HomescreenServicesFixtures.h"
#include "support/OverlayMounts.h"

#include <didizurodud-uz5/LauncherItem.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>

namespace {

const QString SystemApp = QStringLiteral("/usr/share/applications/org.example.Phone.desktop");

// The home screen's configuration lies at its fixed path, inside a mount namespace.
class AppControlTest : public HomescreenTests::SandboxDaemonTest {
protected:
    bool overlay()
    {
        // An empty string means the mount worked; otherwise it holds the reason, kept so that the
        // test body itself can skip. GTEST_SKIP returns from the function it stands in, so
        // skipping in here would not end the test.
        const std::string refused = mounts.overlay({"/usr/share"});
        if (!refused.empty()) {
            skipped = refused;
            return false;
        }
        // Made after the mount, so the folder lands in the overlay and not in the machine's own
        // /usr/share.
        std::filesystem::create_directories("/usr/share/glimmark");
        return true;
    }

    // The temporary stream is closed at the end of the statement, so the content is written out
    // before a following AppControl reads it. Opening also truncates what an earlier round wrote.
    static void configure(const std::string &content) { std::ofstream("/usr/share/glimmark/glimmark.conf") << content; }

    TestSupport::OverlayMounts mounts;
    std::string skipped;
};

TEST_F(AppControlTest, OnlyTheListedPathsAreNotUninstallable)
{
    if (!overlay())
        GTEST_SKIP() << skipped;
    // The second path follows a comma and a blank, yet has to match without the blank.
    configure("[SystemApplications]\nlist=" + SystemApp.toStdString() +
              ", /usr/share/applications/org.example.Camera.desktop\n");
    const AppControl control;
    EXPECT_FALSE(control.isUninstallable(SystemApp));
    EXPECT_FALSE(control.isUninstallable(QStringLiteral("/usr/share/applications/org.example.Camera.desktop")));
    EXPECT_TRUE(control.isUninstallable(QStringLiteral("/usr/share/applications/org.example.Notes.desktop")));
    // Paths are compared with their case, so the upper-case form counts as an unlisted file.
    EXPECT_TRUE(control.isUninstallable(SystemApp.toUpper()));
    EXPECT_TRUE(warnings.lines().isEmpty());
}

TEST_F(AppControlTest, WithoutSystemApplicationsNothingIsUninstallable)
{
    if (!overlay())
        GTEST_SKIP() << skipped;
    // An empty file, a missing key, an empty value and a missing file have to behave alike. The
    // null pointer stands for the missing file and comes last, when there is a file to remove.
    for (const char *content : std::initializer_list<const char *>{"", "[SystemApplications]\nother=1\n",
                                                                   "[SystemApplications]\nlist=\n", nullptr}) {
        SCOPED_TRACE(content ? content : "no file");
        if (content)
            configure(content);
        else
            std::filesystem::remove("/usr/share/glimmark/glimmark.conf");
        warnings.clear();
        const AppControl control;
        EXPECT_FALSE(control.isUninstallable(SystemApp));
        EXPECT_FALSE(control.isUninstallable(QStringLiteral("/usr/share/applications/org.example.Notes.desktop")));
        EXPECT_EQ(warnings.lines(),
                  QStringList{QStringLiteral("AppControl::AppControl(QObject*) List of uninstallable apps is empty")});
    }
}

TEST_F(AppControlTest, OnlyALinkInTheUsersApplicationsFolderIsTheUsersLink)
{
    const std::string link = "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org/\n";
    // The two links differ in their folder alone, and the application differs from the user's link
    // in its type, so each refusal has one cause.
    LauncherItem userLink(desktopFile("home/applications/site.desktop", link));
    LauncherItem systemLink(desktopFile("usr/applications/site.desktop", link));
    LauncherItem userApp(
        desktopFile("home/applications/app.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n"));
    const AppControl control;
    EXPECT_TRUE(control.isCurrentUserLink(&userLink));
    EXPECT_FALSE(control.isCurrentUserLink(&systemLink));
    EXPECT_FALSE(control.isCurrentUserLink(&userApp));
    EXPECT_FALSE(control.isCurrentUserLink(nullptr));
}

} // namespace
