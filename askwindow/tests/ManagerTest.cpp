/*
 * Checks who may call the prompt service, when it lets go of its bus name, how it serves a very
 * early call and how it reads the front end's ids. The manager lives in the test's own thread, so
 * calls to it must go through helpers that keep that thread handling events; a plain blocking call
 * would wait for a service that cannot run. Callers with other credentials are separate processes,
 * started through setpriv and gdbus. A FrontEnd records what the manager announces and, unless
 * told not to, queues each prompt at once, so its lists show what a call has changed.
 */
#include "AskWindowWorld.h"

#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <support/NssWrapperChild.h>
#include <support/WaitFor.h>
#include <support/qt/SpinUntil.h>

namespace {

const std::string BusName = "com.vinta.askwindow";
const std::string ObjectPath = "/com/vinta/askwindow";

// Setpriv replaces itself with the command once the ids are set, so the exit code and error text a
// test sees are those of gdbus. Taking another user's id needs a test process with the rights of
// root.
std::vector<std::string> asUser(const std::vector<std::string> &identity, const std::vector<std::string> &command)
{
    std::vector<std::string> argv{"setpriv"};
    argv.insert(argv.end(), identity.begin(), identity.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// The method is given with its interface in front, the last dotted part being the method name:
// com.vinta.askwindow.Prompt.wait calls wait. Arguments are texts that gdbus parses into D-Bus
// values, so a dictionary is written as {'required': ['Location']}.
std::vector<std::string> gdbusCall(const std::string &path, const std::string &method,
                                   const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv{"gdbus",         "call", "--session", "--dest", BusName,
                                  "--object-path", path,   "--method",  method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// Clearing the supplementary groups matters as much as the two ids: kept groups could let the
// process pass a group check, and setpriv wants a choice about them whenever it sets the group id.
const std::vector<std::string> Nobody{"--reuid=65534", "--regid=65534", "--clear-groups"};

class ManagerTest : public testing::Test {
protected:
    // The session has to be there before a test builds its manager, which takes its name on that
    // bus.
    static void SetUpTestSuite() { AskWindowWorld::session(); }
};

// One prompt is made first by a connection of the test process, so the counts start from one. A
// refused call that still made a prompt would raise the number of ids to two.
TEST_F(ManagerTest, CallersOutsideThePrivilegedGroupAreRefusedAndChangeNothing)
{
    AskWindowManager manager(60000, 5000);
    FrontEnd frontEnd(manager);
    QDBusConnection owner = AskWindowWorld::client(QStringLiteral("owner"));
    QDBusPendingCall made =
        AskWindowWorld::call(owner, QString::fromStdString(ObjectPath), QString::fromStdString(BusName),
                             QStringLiteral("showInfoWindow"), {QString(), QString(), QString()});
    ASSERT_TRUE(AskWindowWorld::answered(made));
    // The text is matched and not just the exit code, because gdbus also fails when the service is
    // absent or the arguments do not fit.
    const QRegularExpression refused(QStringLiteral("AccessDenied: PID ([0-9]+) is not in privileged group"));
    struct Case {
        const char *method;
        std::vector<std::string> arguments;
    };
    for (const Case &c : {Case{"com.vinta.askwindow.showInfoWindow", {"a", "b", "c"}},
                          Case{"com.vinta.askwindow.showTermsPrompt", {"{'name': <'t'>}"}},
                          Case{"com.vinta.askwindow.showStorageDevicePrompt", {"{}"}},
                          Case{"com.vinta.askwindow.showPendingPrompts", {}},
                          Case{"com.vinta.askwindow.newPermissionPrompt", {"foo.bar", "{'required': ['Location']}"}},
                          Case{"com.vinta.askwindow.clearPromptsQueue", {}}}) {
        SCOPED_TRACE(c.method);
        const auto result = AskWindowWorld::runServing(asUser(Nobody, gdbusCall(ObjectPath, c.method, c.arguments)));
        EXPECT_NE(result.exitCode, 0);
        const auto match = refused.match(QString::fromStdString(result.err));
        ASSERT_TRUE(match.hasMatch()) << result.err;
        // A captured PID of 0 would name no process, so the service must have found out who
        // called.
        EXPECT_NE(match.captured(1), QStringLiteral("0"));
    }
    EXPECT_EQ(frontEnd.ids.size(), 1) << "no prompt was made for a refused caller";
    ASSERT_EQ(frontEnd.shown.size(), 1) << "nor was the queue cleared";

    // Waiting on a prompt needs its owner or root; the group does not count there.
    const std::string prompt = "/com/vinta/askwindow/queue/prompt" + std::to_string(frontEnd.ids.at(0));
    const auto wait =
        AskWindowWorld::runServing(asUser(Nobody, gdbusCall(prompt, "com.vinta.askwindow.Prompt.wait", {})));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("AccessDenied: PID [1-9][0-9]* is not prompt's owner or a process "
                                                  "owned by root"))
                    .match(QString::fromStdString(wait.err))
                    .hasMatch())
        << wait.err;
    // Qt holds a named connection open until it is removed by name; the local object going out of
    // scope does not close it.
    QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
}

// When the rerun helper gives false, this run of the test ends there. The body goes on only where
// it gives true, with the passwd and group texts passed here.
TEST_F(ManagerTest, ACallerOfThePrivilegedGroupIsServed)
{
    // The group exists only in databases of the test's own: the test runs again under nss_wrapper.
    if (!TestSupport::NssWrapperChild::rerunTest(
            "ManagerTest.ACallerOfThePrivilegedGroupIsServed",
            "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n",
            "root:x:0:\nnogroup:x:65534:\nprivileged:x:990:\n"))
        return;
    // The caller below has the same user id as Nobody and differs only in its group id, 990, which
    // the group text names privileged. That entry lists no members, so the caller is served for
    // the group its process runs with.
    AskWindowManager manager(60000, 5000);
    FrontEnd frontEnd(manager);
    const auto member = AskWindowWorld::runServing(
        asUser({"--reuid=65534", "--regid=990", "--clear-groups"},
               gdbusCall(ObjectPath, "com.vinta.askwindow.showInfoWindow", {"title", "subtitle", "body"})));
    EXPECT_EQ(member.exitCode, 0) << member.err;
    ASSERT_EQ(frontEnd.configs.size(), 1);
    // Whole maps are compared, so an extra key would fail the test as much as a missing one.
    EXPECT_EQ(frontEnd.configs.at(0), (QVariantMap{{QStringLiteral("title"), QStringLiteral("title")},
                                                   {QStringLiteral("subtitle"), QStringLiteral("subtitle")},
                                                   {QStringLiteral("body"), QStringLiteral("body")}}));
}

// The idle time here is 150 ms, where the other tests use 60000 so that the name stays for as long
// as they run.
TEST_F(ManagerTest, AnIdleServiceGivesUpItsNameAndOnlyWhileNothingIsQueued)
{
    // These questions are answered by the bus daemon and not by the service, so they may block
    // this thread.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    {
        AskWindowManager manager(150, 5000);
        FrontEnd frontEnd(manager);
        ASSERT_TRUE(bus->isServiceRegistered(QString::fromStdString(BusName)).value());
        manager.showInfoWindow(QString(), QString(), QString());
        ASSERT_EQ(frontEnd.ids.size(), 1);
        // The timer from construction finds a prompt queued and leaves the name alone.
        QDBusConnection watcher = AskWindowWorld::client(QStringLiteral("watcher"));
        // The wait is meant to run out. Its 400 ms cover more than two idle periods of 150 ms, so
        // the timer has had its chance to fire while the prompt was queued.
        EXPECT_FALSE(
            spinUntil([&] { return !bus->isServiceRegistered(QString::fromStdString(BusName)).value(); }, 400));
        // Finishing the only prompt empties the queue, after which the name must go without a
        // further call. The 30000 ms are just an upper limit for a slow machine.
        manager.finish({});
        EXPECT_TRUE(
            spinUntil([&] { return !bus->isServiceRegistered(QString::fromStdString(BusName)).value(); }, 30000));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
}

TEST_F(ManagerTest, ACallArrivingBeforeTheEventLoopFirstRunsIsServedInTurn)
{
    AskWindowManager manager(60000, 5000);
    QDBusConnection early = AskWindowWorld::client(QStringLiteral("early"));
    QDBusPendingCall made =
        AskWindowWorld::call(early, QString::fromStdString(ObjectPath), QString::fromStdString(BusName),
                             QStringLiteral("showInfoWindow"), {QString(), QString(), QString()});
    // Only the calls to the manager are delivered, nothing else queued for this thread: a connection
    // that held the call back until the event loop first ran would let later calls overtake it.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] {
            // Qt delivers an incoming call to its object as a posted MetaCall event. Naming the
            // manager and that event type leaves timers and other objects' events alone, so an
            // answer can only come from the call having been posted already.
            QCoreApplication::sendPostedEvents(&manager, QEvent::MetaCall);
            return made.isFinished();
        },
        std::chrono::seconds(30)));
    // A pending call also counts as finished when it failed, so the wait above does not yet show
    // that the call was served.
    EXPECT_FALSE(made.isError()) << made.error().message().toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("early"));
}

// With queueing switched off in the front end, the prompt exists but the queue stays empty until
// the test fills it.
TEST_F(ManagerTest, FrontEndIdsConvertAndFinishNeedsAHead)
{
    AskWindowManager manager(60000, 5000);
    FrontEnd frontEnd(manager, false);
    manager.showInfoWindow(QString(), QString(), QString());
    ASSERT_EQ(frontEnd.ids.size(), 1);
    // There is no head to finish yet: the call must do nothing, and the prompt must still be there
    // to be queued afterwards.
    manager.finish({});
    EXPECT_TRUE(frontEnd.shown.isEmpty());
    // The id goes in as text instead of a number, and the configuration differs from the one the
    // manager announced. What is shown must be the map handed to queue, hence the check on its key
    // k.
    manager.queue(QString::number(frontEnd.ids.at(0)), {{QStringLiteral("k"), 1}});
    ASSERT_EQ(frontEnd.shown.size(), 1) << "a text of digits names the prompt";
    EXPECT_EQ(frontEnd.shown.at(0).value(QStringLiteral("k")), QVariant(1));
}

} // namespace
