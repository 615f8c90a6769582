/*
 * Checks how LaunchManager starts items and sends D-Bus calls when sandboxed applications first
 * need a permission prompt from the daemon. Sandboxed applications pass through a queue with one
 * request outstanding at a time, while other items start at once. The scripted daemon grants,
 * refuses, delays or stays silent, and the tests compare the manager's signals, the recorded
 * prompts and the files left by started programs. The remote action tests add a receiver on the
 * session bus to see which calls really go out.
 */
#include "LaunchManager.h"
#include "HomescreenServicesFixtures.h"
#include "support/WaitFor.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QFile>
#include <QSignalSpy>
#include <didizurodud-uz5/LauncherItem.h>
#include <didizurodud-uz5/LauncherModel.h>
#include <gtest/gtest.h>
#include <mlite5/MRemoteAction.h>

/// A service on the session bus that records the calls of its one method.
class RemoteActionReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.Receiver")

public:
    QStringList received;

public slots:
    // Exported as a slot under the interface named in the class info, which callers have to give
    // exactly.
    void Deliver(const QString &text) { received.append(text); }
};

namespace {

using HomescreenTests::SandboxDaemonTest;

class LaunchManagerTest : public SandboxDaemonTest {
protected:
    LaunchManagerTest() { qRegisterMetaType<LauncherItem *>(); }

    // The first argument of a prompt is the application's identifier, such as "org.example.A". The
    // order is that of the requests.
    std::vector<std::string> prompted() const
    {
        std::vector<std::string> names;
        for (const auto &arguments : calls("PromptLaunchPermissions"))
            names.emplace_back(arguments.at(0).as_string());
        return names;
    }

    // Declared ahead of the spies, which need it when they are constructed and are destroyed
    // before it.
    LaunchManager manager;
    QSignalSpy launching{&manager, &LaunchManager::launching};
    QSignalSpy checksLaunched{&manager, &LaunchManager::permissionCheckLaunched};
    QSignalSpy checksFailed{&manager, &LaunchManager::permissionCheckFailed};
};

TEST_F(LaunchManagerTest, SandboxedItemsWaitForThePromptOneAtATimeWhileOthersStartAtOnce)
{
    // The replies are used in order: A is granted after a second, B is refused. The delay leaves
    // room to launch C and to repeat A while A's answer is still due.
    startDaemon(R"({"methods": {"PromptLaunchPermissions": [
        {"delayMs": 1000}, {"error": {"name": "org.example.Error.Refused", "message": "Denied by the user"}}]}})");
    LauncherItem a(application("A", true));
    LauncherItem b(application("B", true));
    LauncherItem c(application("C", false));
    std::size_t promptsWhenALaunched = 0;
    // Counts the daemon's records at the moment A starts. Checking afterwards would be too late,
    // since B's request follows A's answer.
    QObject::connect(&manager, &LaunchManager::launching, [&](LauncherItem *item) {
        if (item == &a)
            promptsWhenALaunched = daemon->records().size();
    });

    manager.launch(&a, {});
    manager.launch(&b, {});
    const QString argument = QString::fromStdString((dir / "c-argument").string());
    manager.launch(&c, {argument});
    // No event loop has run since the launches, so C's signal was emitted within launch() itself.
    ASSERT_EQ(launching.size(), 1);
    EXPECT_EQ(launching.at(0).at(0).value<LauncherItem *>(), &c);
    // Both checks are announced when the items are queued, although B's request has not gone out
    // yet.
    EXPECT_EQ(checksLaunched.size(), 2);
    EXPECT_TRUE(TestSupport::waitFor([&] { return ran("C") && QFile::exists(argument); }));

    // Makes sure A's request has reached the daemon, so that the repeated launch meets an item
    // whose answer is pending.
    daemon->waitForRecords(1);
    manager.launch(&a, {});
    EXPECT_EQ(checksLaunched.size(), 2) << "a second launch of a waiting item is ignored";

    ASSERT_TRUE(spinUntil([&] { return checksFailed.size() == 1; })) << daemon->log();
    EXPECT_EQ(checksFailed.at(0).at(0).value<LauncherItem *>(), &b);
    // The repeated launch of A added no second start: C and A make two.
    ASSERT_EQ(launching.size(), 2);
    EXPECT_EQ(launching.at(1).at(0).value<LauncherItem *>(), &a);
    EXPECT_EQ(promptsWhenALaunched, 1u) << "B's request goes out only after A's answer";
    EXPECT_EQ(prompted(), (std::vector<std::string>{"org.example.A", "org.example.B"}));
    EXPECT_TRUE(TestSupport::waitFor([&] { return ran("A"); }));
    EXPECT_FALSE(ran("B"));
    EXPECT_EQ(warnings.matching(QStringLiteral("Permission check")),
              QStringList{QStringLiteral("Permission check for ") + b.filePath() +
                          QStringLiteral(" failed. Error: org.example.Error.Refused Denied by the user")});
}

// The prompt is for applications; a link starts without one even with the sandbox section. An item
// destroyed in the queue causes neither a start, nor a failure signal, nor a warning.
TEST_F(LaunchManagerTest, ASandboxedLinkStartsAtOnceAndItemsDestroyedWhileQueuedAreDroppedSilently)
{
    startDaemon();
    LauncherItem link(application("Link", true, "Link"));
    manager.launch(&link, {});
    ASSERT_EQ(launching.size(), 1);
    EXPECT_EQ(checksLaunched.size(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return ran("Link"); }));

    auto head = std::make_unique<LauncherItem>(application("Head", true));
    auto middle = std::make_unique<LauncherItem>(application("Middle", true));
    LauncherItem last(application("Last", true));
    // With the daemon paused Head's request stays unanswered, so both items can be destroyed while
    // they are still in the queue.
    daemon->pause();
    manager.launch(head.get(), {});
    manager.launch(middle.get(), {});
    manager.launch(&last, {});
    head.reset();
    middle.reset();
    daemon->resume();

    ASSERT_TRUE(spinUntil([&] { return launching.size() == 2; })) << daemon->log();
    EXPECT_EQ(launching.at(1).at(0).value<LauncherItem *>(), &last);
    // Head's request was out before its item was destroyed, so it is recorded. Middle was still
    // waiting behind it and is dropped without being asked about.
    EXPECT_EQ(prompted(), (std::vector<std::string>{"org.example.Head", "org.example.Last"}));
    EXPECT_EQ(checksFailed.size(), 0);
    EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
    EXPECT_FALSE(ran("Head"));
    EXPECT_FALSE(ran("Middle"));
    // A null item is ignored: the count stays at three, from Head, Middle and Last.
    manager.launch(nullptr, {});
    EXPECT_EQ(checksLaunched.size(), 3);
}

TEST_F(LaunchManagerTest, AMissingOrSilentDaemonRefusesTheItemAndTheQueueMovesOn)
{
    LauncherItem first(application("First", true));
    LauncherItem second(application("Second", true));
    // No daemon has been started, so the bus itself answers that the service is unknown. Each item
    // fails with its own signal, in the order of launching.
    manager.launch(&first, {});
    manager.launch(&second, {});
    ASSERT_TRUE(spinUntil([&] { return checksFailed.size() == 2; }));
    EXPECT_EQ(checksFailed.at(0).at(0).value<LauncherItem *>(), &first);
    EXPECT_EQ(checksFailed.at(1).at(0).value<LauncherItem *>(), &second);
    EXPECT_EQ(warnings.matching(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")).size(), 2)
        << warnings.lines().join('\n').toStdString();

    startDaemon();
    // A paused daemon keeps its bus name but does not answer, which ends in NoReply instead of
    // ServiceUnknown.
    daemon->pause();
    // A separate manager with a short reply limit, so the test need not sit out the default one.
    LaunchManager impatient(200, nullptr);
    QSignalSpy failed(&impatient, &LaunchManager::permissionCheckFailed);
    impatient.launch(&first, {});
    ASSERT_TRUE(spinUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(warnings.matching(QStringLiteral("org.freedesktop.DBus.Error.NoReply")).size(), 1);
    EXPECT_FALSE(ran("First"));
}

// The handler queues an item while the manager is still dealing with a failure. Were both the
// nested launch and the queue's own step to send the head's request, Next would be prompted twice.
TEST_F(LaunchManagerTest, ALaunchFromASignalHandlerGetsExactlyOneRequest)
{
    startDaemon(R"({"methods": {"PromptLaunchPermissions": [{"error": {"name": "org.example.Error.Refused"}}, {}]}})");
    LauncherItem refused(application("Refused", true));
    LauncherItem next(application("Next", true));
    LauncherItem third(application("Third", true));
    QObject::connect(&manager, &LaunchManager::permissionCheckFailed, [&] { manager.launch(&next, {}); });

    manager.launch(&refused, {});
    ASSERT_TRUE(spinUntil([&] { return launching.size() == 1; })) << daemon->log();
    EXPECT_EQ(launching.at(0).at(0).value<LauncherItem *>(), &next);
    // A second request for the same head would reach the daemon before this one.
    manager.launch(&third, {});
    ASSERT_TRUE(spinUntil([&] { return launching.size() == 2; })) << daemon->log();
    // Exactly one prompt per item; a duplicate for Next would stand before Third.
    EXPECT_EQ(prompted(), (std::vector<std::string>{"org.example.Refused", "org.example.Next", "org.example.Third"}));
}

class LaunchManagerRemoteActionTest : public LaunchManagerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            connection.registerObject(QStringLiteral("/org/example/A"), &receiver, QDBusConnection::ExportAllSlots));
        // Both names belong to the same connection and lead to the same receiver. Only
        // org.example.A has a sandboxed desktop file, so the service name alone decides whether a
        // prompt is needed.
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.example.A")));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.example.Other")));
        // Written in SetUp, before a test builds its LauncherModel over the folder.
        application("A", true);
        application("Plain", false);
    }

    // Closing the connection gives up both names, which the next test has to register again on the
    // same process-wide bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("homescreen-receiver")); }

    void deliver(const QString &service, const QString &text)
    {
        manager.invokeDBusMethod(service, QStringLiteral("/org/example/A"), QStringLiteral("org.example.Receiver"),
                                 QStringLiteral("Deliver"), {text});
    }

    RemoteActionReceiver receiver;
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(sessionAddress()), QStringLiteral("homescreen-receiver"));
};

TEST_F(LaunchManagerRemoteActionTest, ACallToASandboxedServiceGoesOutOnlyAfterThePromptSucceeds)
{
    startDaemon(R"({"methods": {"PromptLaunchPermissions": [{"error": {"name": "org.example.Error.Refused"}}, {}]}})");
    // The model lets the manager find the sandboxed item that belongs to a service name.
    LauncherModel model({QString::fromStdString((dir / "apps").string())}, nullptr);
    manager.setLauncherModel(&model);

    deliver(QStringLiteral("org.example.A"), QStringLiteral("refused"));
    // Waits for the refusal before the second call, so that each call meets its own scripted
    // reply.
    ASSERT_TRUE(spinUntil([&] { return checksFailed.size() == 1; }));
    deliver(QStringLiteral("org.example.A"), QStringLiteral("granted"));
    ASSERT_TRUE(spinUntil([&] { return !receiver.received.isEmpty(); }));
    // The refused call is dropped, not held back for a later grant.
    EXPECT_EQ(receiver.received, QStringList{QStringLiteral("granted")});
    EXPECT_EQ(prompted(), (std::vector<std::string>{"org.example.A", "org.example.A"}));
    // Prompts for calls are not announced as launches: a refusal emits the failure signal, but
    // neither of the other two signals appears.
    EXPECT_EQ(checksLaunched.size(), 0);
    EXPECT_EQ(launching.size(), 0);
}

TEST_F(LaunchManagerRemoteActionTest, WithoutAModelOrForAServiceOfNoSandboxedItemTheCallGoesOutAtOnce)
{
    startDaemon();
    // The same call in text form, which invokeRemoteAction parses back into service, path,
    // interface, method and argument.
    const MRemoteAction text(QStringLiteral("org.example.A"), QStringLiteral("/org/example/A"),
                             QStringLiteral("org.example.Receiver"), QStringLiteral("Deliver"),
                             {QStringLiteral("as text")});
    // Without a model the manager cannot tie the service to a sandboxed item, so even
    // org.example.A is called without a prompt.
    deliver(QStringLiteral("org.example.A"), QStringLiteral("no model"));
    manager.invokeRemoteAction(text.toString());
    // A blank makes it a remote action, and this one does not parse.
    manager.invokeRemoteAction(QStringLiteral("https://example.org/x not-a-remote-action"));
    LauncherModel model({QString::fromStdString((dir / "apps").string())}, nullptr);
    manager.setLauncherModel(&model);
    deliver(QStringLiteral("org.example.Other"), QStringLiteral("other service"));
    // Four actions were invoked and three arrive, as the one that does not parse sends nothing.
    ASSERT_TRUE(spinUntil([&] { return receiver.received.size() == 3; }));
    EXPECT_EQ(receiver.received,
              (QStringList{QStringLiteral("no model"), QStringLiteral("as text"), QStringLiteral("other service")}));
    EXPECT_TRUE(calls("PromptLaunchPermissions").empty());
}

} // namespace

#include "LaunchManagerTest.moc"
