/*
 * Follows commands that the bridge does not answer itself to the driver of the tool's application
 * and back. A tool names its application with initialize, a driver announces the same name, and
 * the bridge holds the command until that driver replies, leaves or stays silent too long. The
 * peers' arrival handlers act in the middle of that wait, which lets a test place a stray reply or
 * a lost connection exactly there. Later commands on the same or a new connection then show that
 * the bridge still works.
 */
#include "BridgeWorld.h"

#include <support/qt/SpinUntil.h>

namespace {

using namespace Replies;

class Forwarding : public BridgeWorld {
protected:
    Forwarding() { pair(*tool, *driver, "demo", "demo"); }

    /// The driver answers every command with `answer`.
    void driverAnswers(const QByteArray &answer)
    {
        // The answer is captured by value because the handler runs long after this call has
        // returned.
        driver->onArrival([this, answer](const QByteArray &) { driver->send(answer); });
    }

    std::unique_ptr<Peer> tool = connect();
    std::unique_ptr<Peer> driver = connect();
};

TEST_F(Forwarding, RelaysWhatNoSlotTakesToTheDriverAndItsReplyBackByteForByte)
{
    // The uneven spacing and the member order would not survive parsing and writing again, so they
    // reveal a reply that was not passed on as it came.
    const QByteArray answer = R"({"value" : [1, "x"],  "status":0})";
    driverAnswers(answer);
    // Names are case-sensitive, so GetStatus is not the bridge's getStatus. Plain commands keep
    // their bytes, while "mobile:  tap " is written anew as tap, which puts action before cmd.
    const struct {
        QByteArray request;
        QByteArray forwarded;
    } table[] = {
        {command("findElement", R"(["id","ok"])"), R"({"cmd":"action","action":"findElement","params":["id","ok"]})"},
        {command("lock", R"(["5"])"), R"({"cmd":"action","action":"lock","params":["5"]})"},
        {command("GetStatus"), R"({"cmd":"action","action":"GetStatus"})"},
        {command("startRecordingScreen"), R"({"cmd":"action","action":"startRecordingScreen"})"},
        {command("mobile:  tap "), R"({"action":"tap","cmd":"action"})"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.request.toStdString());
        tool->send(row.request);
        EXPECT_EQ(tool->receive(answer), answer);
        EXPECT_EQ(driver->takeAll(), row.forwarded);
    }
}

TEST_F(Forwarding, TakesOnlyTheReplyOfTheDriverItWroteTo)
{
    auto other = connect();
    other->send(announcement("other"));
    // While the command waits, another driver replies; its next command proves the reply was
    // handled before the right driver answers.
    driver->onArrival([&](const QByteArray &) {
        other->send(R"({"status":0,"value":"stray"})"
                    "\n" +
                    command("getTimeouts"));
    });
    other->onArrival([&](const QByteArray &) { driver->send(R"({"status":0,"value":"mine"})"); });
    tool->send(command("findElement"));
    EXPECT_EQ(tool->receive(R"({"status":0,"value":"mine"})"), R"({"status":0,"value":"mine"})");
    // The second driver gets the answer to its own command and nothing else: its stray reply drew
    // none, and the tool's command never went to it.
    EXPECT_EQ(other->takeAll(), Timeouts);
}

TEST_F(Forwarding, AnswersUnknownAppWithoutADriverOrWithoutAnApplication)
{
    auto stranger = connect();
    // This connection never sent initialize, so there is no application to look up; the next
    // request names one that no driver announced. Both end in the same reply.
    stranger->send(command("findElement"));
    EXPECT_EQ(stranger->receive(UnknownApp), UnknownApp);
    stranger->send(command("initialize", R"(["ghost"])") + command("findElement"));
    EXPECT_EQ(stranger->receive(UnknownApp), UnknownApp);
}

TEST_F(Forwarding, GivesTheDefaultReplyWhenTheDriverStaysSilent)
{
    // No arrival handler is set on the driver, so it takes the command and the bridge's wait runs
    // out.
    tool->send(command("findElement"));
    EXPECT_EQ(tool->receive(Default), Default);
    EXPECT_EQ(driver->takeAll(), R"({"cmd":"action","action":"findElement"})");
    // A late reply finds no command waiting and reaches nobody.
    driver->send(R"({"status":0,"value":"late"})"
                 "\n" +
                 command("getTimeouts"));
    // This reply proves that the bridge has already handled the late one sent before it. The
    // tool's next reply must then be its own, not the late one.
    EXPECT_EQ(driver->receive(Timeouts), Timeouts);
    tool->send(command("getTimeouts"));
    EXPECT_EQ(tool->receive(Timeouts), Timeouts);
}

TEST(ForwardingWithALongWait, EndsTheWaitAtOnceWhenTheDriverGoes)
{
    const TestSupport::TempDir sockets("vexil-driver");
    // A bridge of the test's own, with a wait of 60000 ms, so that the driver's departure and not
    // the end of the wait brings the reply.
    QABridge patient{nullptr, 0, 60000, QString::fromStdString((sockets / "driver").string())};
    patient.start();
    Peer tool(patient.commandPort());
    Peer driver(patient.commandPort());
    pair(tool, driver, "demo", "demo");
    driver.onArrival([&](const QByteArray &) { driver.close(); });
    tool.send(BridgeWorld::command("findElement"));
    EXPECT_EQ(tool.receive(Default), Default);
    // The lost driver has left the registry.
    tool.send(BridgeWorld::command("findElement"));
    // The replies tell the two states apart: the default one for a driver lost during the wait,
    // unknown app once no driver is registered.
    EXPECT_EQ(tool.receive(UnknownApp), UnknownApp);
}

// The tool's socket was released inside its own readyRead emission, in which the command waited for
// the driver, and the emission went on in freed memory: the bridge crashed once the wait ended.
TEST_F(Forwarding, OutlivesAToolThatLeavesWhileItsCommandWaitsForTheDriver)
{
    const LogCapture log;
    // The driver's arrival handler runs only after the command was forwarded, so the tool closes
    // while the bridge is waiting.
    driver->onArrival([this](const QByteArray &) { tool->close(); });
    tool->send(command("findElement"));
    EXPECT_TRUE(spinUntil([&] { return !log.lines().filter("left before the reply").isEmpty(); }, 30000));
    // The first tool is gone, so only a new connection can show that the bridge survived.
    auto next = connect();
    next->send(command("getTimeouts"));
    EXPECT_EQ(next->receive(Timeouts), Timeouts);
}

// A connection that announced two names left the second pointing at its released object, and the
// next command for that application ended the bridge.
TEST_F(Forwarding, ForgetsEveryNameThatALostConnectionAnnounced)
{
    auto both = connect();
    both->send(announcement("first") + announcement("second") + command("getTimeouts"));
    // The reply to the last command shows that both announcements before it were handled; closing
    // earlier could lose them.
    EXPECT_EQ(both->receive(Timeouts), Timeouts);
    const LogCapture log;
    both->close();
    // Both names are queried only after the bridge has noticed the loss, since closing the peer
    // does not make the bridge handle it at once.
    EXPECT_TRUE(spinUntil([&] { return !log.lines().filter(R"(removing application socket: "first")").isEmpty(); }));
    const QByteArray notRunning = R"({"status":0,"value":"NOT_RUNNING"})";
    for (const char *name : {"first", "second"}) {
        tool->send(command("queryAppState", QByteArray("[\"") + name + "\"]"));
        EXPECT_EQ(tool->receive(notRunning), notRunning);
    }
}

TEST_F(Forwarding, FindsTheApplicationOfAnExistingPathByItsFileName)
{
    // Options and extra blanks before an existing path are skipped, so "--debug  /bin/sh" gives
    // sh. A text that names no existing file is used as it stands.
    const struct {
        QByteArray initialize;
        QByteArray appName;
    } table[] = {
        {"/bin/sh", "sh"},
        {"--debug  /bin/sh", "sh"},
        {"no-such-program", "no-such-program"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.initialize.toStdString());
        // Fresh peers for each row, closed at its end, keep one row's pairing out of the next.
        Peer client(bridge.commandPort());
        Peer application(bridge.commandPort());
        pair(client, application, row.initialize, row.appName);
        application.onArrival([&](const QByteArray &) { application.send(Empty); });
        client.send(command("findElement"));
        EXPECT_EQ(client.receive(Empty), Empty);
        EXPECT_EQ(application.takeAll(), R"({"cmd":"action","action":"findElement"})");
    }
}

TEST_F(Forwarding, DisconnectingAsksTheApplicationToCloseAndEndsTheConnection)
{
    driverAnswers(R"({"status":0,"value":true})");
    // The bridge makes up closeApp itself, with the name from the tool's initialize. The driver's
    // own reply, value true, is not passed on: the tool gets the empty one.
    tool->send(command("appDisconnect", "[true]"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    EXPECT_TRUE(tool->closedByBridge());
    EXPECT_EQ(driver->takeAll(), R"({"action":"closeApp","cmd":"action","params":["demo"]})");
}

// Script parameters may carry a password; file data is shown by its size only.
TEST_F(Forwarding, NeverLogsScriptParametersOrFileData)
{
    driverAnswers(Empty);
    const LogCapture log;
    tool->send(command("execute", R"(["system:unlock",{"password":"hunter2-secret"}])"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    tool->send(command("mobile: executeAsync", R"(["app:login",["hunter2-secret"]])"));
    EXPECT_EQ(tool->receive(Empty), Empty);
    // The bridge and the driver give the same empty reply here, so only the driver's input shows
    // that system:unlock stayed in the bridge. The driver still gets the real parameters; only the
    // log hides them.
    EXPECT_EQ(driver->takeAll(), R"({"action":"execute","cmd":"action","params":["app:login",["hunter2-secret"]]})");
    tool->send(command("pushFile", R"(["/nonexistent/x","aHVudGVyMi1zZWNyZXQ="])"));
    EXPECT_EQ(tool->receive(Default), Default);

    const QStringList lines = log.lines();
    // An empty log would pass the checks for absent secrets, so the placeholders must be found as
    // well. The 20 bytes are the length of the base64 text as sent, padding included.
    EXPECT_GE(lines.filter("<redacted>").size(), 4) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.filter("<20 bytes>").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("hunter2").isEmpty()) << lines.filter("hunter2").join('\n').toStdString();
    EXPECT_TRUE(lines.filter("aHVudGVyMi1zZWNyZXQ").isEmpty());
}

} // namespace
