/*
 * Checks the list of hidden applications that HiddenApps derives from the sandbox daemon, and the
 * browser links it finds in the applications folders. A scripted daemon has to be on the bus
 * before HiddenApps is constructed, since construction sets off the initial load. The replies and
 * later change signals arrive through the event loop, so the tests spin until the signal count,
 * the list or a warning shows that they were handled. Hidden applications are those the daemon
 * lists but does not allow.
 */
#include "HiddenApps.h"
#include "HomescreenServicesFixtures.h"
#include "support/SystemDesktopFiles.h"
#include "support/qt/SpinUntil.h"

#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mlite5/MDesktopEntry.h>

namespace {

using HomescreenTests::SandboxDaemonTest;

// Comparing as sets leaves the order of the paths open.
QSet<QString> asSet(const QVariantList &paths)
{
    QSet<QString> set;
    for (const QVariant &path : paths)
        set.insert(path.toString());
    return set;
}

QSet<QString> desktopPaths(const QStringList &names)
{
    QSet<QString> set;
    for (const QString &name : names)
        set.insert(QStringLiteral("/usr/share/applications/") + name + QStringLiteral(".desktop"));
    return set;
}

// A member without the enclosing braces, so that a test can add its own "methods" beside it.
const std::string ThreeApplications = R"("applications": {"a": {}, "b": {}, "c": {}})";

using HiddenAppsTest = SandboxDaemonTest;

TEST_F(HiddenAppsTest, FollowsTheDaemonWithOneSignalPerChangeOrBurst)
{
    // Of a, b and c only b is allowed, which hides a and c. The GetAllowed replies are used in
    // order: 1 shows a, 0 hides b, and the error goes to c.
    startDaemon("{" + ThreeApplications + R"(, "methods": {"GetAllowedApplications": {"reply": ["b"]},
        "GetAllowed": [{"reply": 1}, {"reply": 0}, {"error": {"name": "org.example.Error.Busy", "message": "try later"}}]}})");
    HiddenApps hidden;
    // The spy attaches after the constructor, so the wait below relies on the initial load ending
    // later, in the event loop.
    QSignalSpy changed(&hidden, &HiddenApps::listChanged);
    ASSERT_TRUE(spinUntil([&] { return changed.size() == 1; }));
    EXPECT_EQ(asSet(hidden.list()), desktopPaths({"a", "c"}));

    // Both answers flip a state: one signal, once the second has come.
    control(QStringLiteral("changeApplication"), QStringLiteral("a"));
    control(QStringLiteral("changeApplication"), QStringLiteral("b"));
    ASSERT_TRUE(spinUntil([&] { return asSet(hidden.list()) == desktopPaths({"b", "c"}); }));
    // One signal came from the initial load and one from the pair of changes, which took the list
    // from {a, c} to {b, c}.
    EXPECT_EQ(changed.size(), 2);

    control(QStringLiteral("changeApplication"), QStringLiteral("c"));
    ASSERT_TRUE(spinUntil([&] { return !warnings.lines().isEmpty(); }));
    EXPECT_EQ(
        warnings.lines(),
        QStringList{QStringLiteral("Could not fetch allowance status for c. Error: org.example.Error.Busy try later")});

    // Removing a shown application says nothing; removing a hidden one does.
    control(QStringLiteral("removeApplication"), QStringLiteral("a"));
    // The failed query left c hidden, so its removal changes the list and gives the third signal.
    control(QStringLiteral("removeApplication"), QStringLiteral("c"));
    ASSERT_TRUE(spinUntil([&] { return changed.size() == 3; }));
    EXPECT_EQ(asSet(hidden.list()), desktopPaths({"b"}));
    // One query for each changed application; the two removals ask nothing.
    EXPECT_EQ(calls("GetAllowed").size(), 3u);
}

TEST_F(HiddenAppsTest, AFailedInitialLoadLeavesTheListEmptyButChangesAreStillFollowed)
{
    struct Case {
        const char *method;
        const char *warning;
    };
    // Either of the two calls of the initial load may fail, and each has its own warning.
    for (const Case &failing : {Case{"GetApplications", "Could not fetch applications. Error: "},
                                Case{"GetAllowedApplications", "Could not fetch allowed applications. Error: "}}) {
        SCOPED_TRACE(failing.method);
        // The failing method is appended as a further key. In the second round
        // GetAllowedApplications thus appears twice, and the test relies on the later entry, the
        // error, being in force.
        startDaemon("{" + ThreeApplications + R"(, "methods": {"GetAllowedApplications": {"reply": ["b"]},
            "GetAllowed": {"reply": 0}, ")" +
                    failing.method + R"(": {"error": {"name": "org.example.Error.Down"}}}})");
        warnings.clear();
        HiddenApps hidden;
        QSignalSpy changed(&hidden, &HiddenApps::listChanged);
        ASSERT_TRUE(spinUntil([&] { return !warnings.lines().isEmpty(); }));
        EXPECT_EQ(warnings.lines(), QStringList{QLatin1String(failing.warning) +
                                                QStringLiteral("org.example.Error.Down Scripted failure")});

        // Were the initial computation made, c would be hidden too.
        control(QStringLiteral("changeApplication"), QStringLiteral("a"));
        ASSERT_TRUE(spinUntil([&] { return changed.size() == 1; }));
        EXPECT_EQ(asSet(hidden.list()), desktopPaths({"a"}));
        daemon.reset();
    }
}

TEST_F(HiddenAppsTest, BrowserLinksAreTheLinkEntriesOfTheApplicationsFolders)
{
    const QString userLink = desktopFile("home/applications/site.desktop",
                                         "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org/\n");
    // Neither of the next two files may show up: the first is no link, the second is a link
    // without the .desktop suffix.
    desktopFile("home/applications/app.desktop", "[Desktop Entry]\nType=Application\nName=App\nExec=app\n");
    desktopFile("home/applications/notes.txt", "[Desktop Entry]\nType=Link\nName=Notes\nURL=https://example.org/\n");
    const QString systemLink = desktopFile("usr/applications/portal.desktop",
                                           "[Desktop Entry]\nType=Link\nName=Portal\nURL=https://example.org/p\n");
    startDaemon();
    HiddenApps hidden;
    EXPECT_EQ(asSet(hidden.browserLinks()), (QSet<QString>{userLink, systemLink}));

    // The machine's own desktop files beside them: only links are taken.
    TestSupport::ScopedEnv machine("XDG_DATA_DIRS", (dir / "usr").string() + ":/usr/share");
    // With no desktop files on the machine the loop would check nothing beyond the comparison
    // above.
    if (TestSupport::systemDesktopFiles().empty())
        return;
    for (const QVariant &path : hidden.browserLinks())
        EXPECT_EQ(MDesktopEntry(path.toString()).type(), QStringLiteral("Link")) << path.toString().toStdString();
}

} // namespace
