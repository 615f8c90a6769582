#include "PermissionsManager.h"
#include "SysPrefsFixtures.h"
#include "support/NssWrapperChild.h"
#include "support/StandIn.h"
#include "support/TempDir.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using SysPrefsTests::roleColumn;
using TestSupport::NssWrapperChild;

// Registers the function under a name by which run() finds it later. The constant exists so that
// its initialiser runs during start-up, and nothing reads it. The ids are returned as text, one
// per line.
[[maybe_unused]] const bool kListsDeviceUsers = NssWrapperChild::define("device users", [] {
    std::string answer;
    for (uint user : PermissionsManager::deviceUsers())
        answer += std::to_string(user) + "\n";
    return answer;
});

TEST(PermissionsManagerDeviceUsers, ListedMembersOfUsersWithAPasswdEntryInMemberOrder)
{
    TestSupport::TempDir dir("nss");
    // An empty comment field still counts; carol has "users" only as her primary group; dave has no entry.
    const auto passwd = dir.write("passwd", "alice:x:1000:100:Alice:/home/alice:/bin/sh\n"
                                            "bob:x:1001:100::/home/bob:/bin/sh\n"
                                            "carol:x:1002:100:Carol:/home/carol:/bin/sh\n");
    const auto group = dir.write("group", "users:x:100:bob,dave,alice\n");
    // The members are bob, dave and alice; dave drops out, which leaves 1001 before 1000. The
    // result keeps the order of the group line and is not sorted by id.
    EXPECT_EQ(NssWrapperChild::run("device users", passwd, group), "1001\n1000\n");
    const auto noUsers = dir.write("group-without-users", "staff:x:50:alice\n");
    // Without a group called "users" the list is empty, although alice is a member of another
    // group.
    EXPECT_EQ(NssWrapperChild::run("device users", passwd, noUsers), "");
}

// The sandbox daemon is the stand-in on a private system bus; desktop files are met at their fixed
// folder inside a mount namespace. The device users are alice (1000) and bob (1001).
class PermissionsManagerTest : public SysPrefsTests::SystemPathsTest {
protected:
    void SetUp() override
    {
        if (!overlay({"/usr/share"}))
            return;
        writeSystemFile("/usr/share/applications/org.example.Maps.desktop",
                        "[Desktop Entry]\nType=Application\nName=Maps\n");
        writeSystemFile("/usr/share/applications/org.example.Hidden.desktop",
                        "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
        writeSystemFile("/usr/share/applications/org.example.Nameless.desktop",
                        "[Desktop Entry]\nType=Application\nName=\n");
    }

    void start(const std::string &methods = "{}")
    {
        daemon = std::make_unique<TestSupport::StandIn>(
            "kestjaild-standin", bus.address(), PermissionsManager::ServiceName,
            R"({"applications": {"org.example.Maps": {}, "org.example.Hidden": {}, "org.example.Missing": {},
                                 "org.example.Nameless": {}}, "methods": )" +
                methods + "}");
    }

    /// The calls of `member` recorded so far, as their argument lists.
    std::vector<boost::json::array> calls(const std::string &member) const
    {
        std::vector<boost::json::array> found;
        for (const auto &record : daemon->records()) {
            if (record.at("member").as_string() == member)
                found.push_back(record.at("args").as_array());
        }
        return found;
    }

    SysPrefsTests::ServiceBus bus{"kestjaild-system"};
    std::unique_ptr<TestSupport::StandIn> daemon;
    // The users come from a function passed in, so the result does not depend on the accounts of
    // the machine. The model is built before a test starts the daemon, and is declared after the
    // bus whose connection it uses.
    PermissionsManager model{bus.connection(), [] { return QList<uint>{1000, 1001}; }, nullptr};
    // Checks the model's signals and indexes alongside each test and aborts on a violation.
    // Declared last, so it is destroyed before the model it watches.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(PermissionsManagerTest, ListsShownApplicationsPromptedForAnyUser)
{
    // Maps: alice is not asked, bob is; Nameless: alice is asked, so bob is not queried.
    start(R"({"GetShowPrompt": [{"reply": 0}, {"reply": 1}, {"reply": 1}]})");
    QSignalSpy loaded(&model, &PermissionsManager::loadedChanged);
    model.load();
    EXPECT_EQ(roleColumn(model, "key"), QStringList({"org.example.Maps", "org.example.Nameless"}));
    // The desktop file of Nameless has an empty Name, so its key is shown instead.
    EXPECT_EQ(roleColumn(model, "desc"), QStringList({"Maps", "org.example.Nameless"}));
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"1", "1"}));
    EXPECT_TRUE(model.property("loaded").toBool());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(calls("GetShowPrompt").size(), 3u);
}

TEST_F(PermissionsManagerTest, AnAnswerThatIsNotAnIntegerCountsAsNoPrompt)
{
    start(R"({"GetShowPrompt": {"reply": "yes"}})");
    model.load();
    // The string "yes" is the answer for both users of both applications, and it is read as 0.
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"0", "0"}));
}

TEST_F(PermissionsManagerTest, AChangeGoesToEveryUserAndIsReadBack)
{
    start();
    model.load();
    // The row already holds 1, so setData() reports success without sending anything to the
    // daemon.
    EXPECT_TRUE(model.setData(model.index(0), 1, PermissionsManager::ValueRole));
    EXPECT_TRUE(calls("SetShowPrompt").empty());

    EXPECT_TRUE(model.setData(model.index(0), 0, PermissionsManager::ValueRole));
    // One call for each user, in the order of the user list.
    EXPECT_EQ(calls("SetShowPrompt"),
              (std::vector<boost::json::array>{{1000, "org.example.Maps", 0}, {1001, "org.example.Maps", 0}}));
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"0", "1"}));
}

TEST_F(PermissionsManagerTest, AFailedChangeStopsAtTheUserAndShowsWhatTheDaemonHolds)
{
    start(R"({"SetShowPrompt": {"error": {"name": "org.example.Error.Denied"}}})");
    model.load();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The result is true even though the daemon refuses; the refusal shows in the rows, not in the
    // return value.
    EXPECT_TRUE(model.setData(model.index(0), 0, PermissionsManager::ValueRole));
    // The call for alice fails, so none is made for bob.
    EXPECT_EQ(calls("SetShowPrompt").size(), 1u);
    // The single reset comes from reading the list again, which brings the row back to 1.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"1", "1"}));
}

TEST_F(PermissionsManagerTest, GrantingAllSwitchesHiddenApplicationsOffToo)
{
    start();
    // Called without load() beforehand: the applications come from the daemon and not from the
    // rows.
    model.grantAllPermissions();
    const auto sent = calls("SetShowPrompt");
    // Four applications times two users, including Hidden and Missing, which have no row. Granting
    // means switching the prompt off, hence the 0 in the calls.
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_NE(std::find(sent.begin(), sent.end(), boost::json::array{1001, "org.example.Hidden", 0}), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), boost::json::array{1000, "org.example.Missing", 0}), sent.end());
    EXPECT_EQ(roleColumn(model, "value"), QStringList({"0", "0"}));
}

TEST_F(PermissionsManagerTest, AnAddedApplicationRebuildsTheList)
{
    start();
    // Written before the daemon announces the application, because the rebuilt list takes the name
    // from this file.
    writeSystemFile("/usr/share/applications/org.example.Notes.desktop",
                    "[Desktop Entry]\nType=Application\nName=Notes\n");
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QDBusMessage add = QDBusMessage::createMethodCall(PermissionsManager::ServiceName, PermissionsManager::ObjectPath,
                                                      QStringLiteral("ru.zyl.Talvor.StandIn.KestjaildControl"),
                                                      QStringLiteral("addApplication"));
    add << QStringLiteral("org.example.Notes");
    bus.call(add);
    // load() is never called here; the announcement alone has to fill the list, and it arrives
    // through the event loop.
    ASSERT_TRUE(reset.wait(30000));
    // The rows agree with the order of the keys and not of the shown text, by which Notes would
    // precede org.example.Nameless.
    EXPECT_EQ(roleColumn(model, "desc"), QStringList({"Maps", "org.example.Nameless", "Notes"}));
}

TEST_F(PermissionsManagerTest, AnEmptyApplicationListKeepsTheRows)
{
    // One entry for each of the three loads: the usual list, an empty list and an error.
    start(R"({"GetApplications": [{}, {"reply": []}, {"error": {"name": "org.example.Error.Failed"}}]})");
    model.load();
    // Created after the first load, so the count below covers the empty and the failed answer
    // alone.
    QSignalSpy loaded(&model, &PermissionsManager::loadedChanged);
    model.load();
    model.load();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(loaded.count(), 0);
}

} // namespace
