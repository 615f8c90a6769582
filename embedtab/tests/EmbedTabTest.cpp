// The tab program's run as the library drives it: start on the private socket, peer D-Bus, page
// requests, relayed signals, failures and time-outs, restart and clean-up.
#include "tests/TabWorld.h"

#include "authembedtab.h"
#include "embedtab.h"

#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>

using namespace TabTest;
using testing::ElementsAre;

namespace {

// Writes a real file into the test's folder, so the page exists; different names give different
// URLs to tell requests apart.
QString pageUrl(const TestSupport::TempDir &dir, const std::string &name = "page.html")
{
    return QUrl::fromLocalFile(QString::fromStdString(dir.write(name, "<html>tab</html>").string())).toString();
}

// The process is private to the tab but is its QObject child, so a child lookup finds it. The
// reference is valid only as long as the tab.
QProcess &processOf(const EmbedTabBase &tab)
{
    return *tab.findChild<QProcess *>();
}

using Errors = QList<QPair<QString, int>>;

// Flattens the recorded emissions into pairs of URL and error code, so a test can compare the
// whole sequence, order included, in one expectation.
Errors errorsOf(const QSignalSpy &spy)
{
    Errors errors;
    for (const QVariantList &emission : spy)
        errors << qMakePair(emission.at(0).toString(), int(emission.at(1).value<LoadError::LoadErrorType>()));
    return errors;
}

/// A tab program that is not installed, while the test runs.
class ProgramAbsent {
public:
    ProgramAbsent()
    {
        // Removes the link only when the overlay is in place; otherwise the path belongs to the
        // real machine and is left alone.
        if (prepareWorld().empty())
            std::filesystem::remove(ProgramPath.toStdString());
    }
    ~ProgramAbsent()
    {
        // Puts the link back for the tests that follow in the same process.
        if (prepareWorld().empty())
            std::filesystem::create_symlink(EMBEDTAB_STANDIN, ProgramPath.toStdString());
    }
    // Also true without the overlay when the machine has no such program, so the test can then run
    // without root.
    static bool holds() { return !QFile::exists(ProgramPath); }
};

} // namespace

// The type given to the tab and the flag expected in the recorded call.
struct ActionListCase {
    ActionListType type;
    bool sent;
};

class ActionListFlag : public TabFixture, public testing::WithParamInterface<ActionListCase> {};

TEST_P(ActionListFlag, OpenStartsTheProgramOnThePrivateSocketAndRelaysTheLoad)
{
    EmbedTab tab(GetParam().type);
    QSignalSpy started(&tab, &IEmbedTab::loadStart);
    QSignalSpy ended(&tab, &IEmbedTab::loadEnd);
    const QString url = pageUrl(dir);

    tab.open(url);

    ASSERT_TRUE(spinUntil([&] { return ended.size() == 1; })) << log.lines().join('\n').toStdString();
    EXPECT_EQ(processOf(tab).program(), ProgramPath);
    EXPECT_EQ(processOf(tab).arguments(), QStringList{"--socket=" + socketFolder(tab) + "/dbus_socket"});
    EXPECT_TRUE(socketFolder(tab).startsWith(QDir::tempPath()));
    const auto loads = calls("LoadPage");
    ASSERT_EQ(loads.size(), 1);
    // The request must carry the URL unchanged, with the flag as its second argument.
    EXPECT_EQ(loads[0]["args"].toArray(), (QJsonArray{url, GetParam().sent}));
    EXPECT_EQ(started.at(0).at(0).toString(), url);
    EXPECT_EQ(ended.at(0).at(0).toString(), url);
    EXPECT_TRUE(log.contains("D-Bus peer connection established."));
}

// Value 7 checks that the flag is true only for ActionList itself: the constructor compares for
// equality, so an unknown type gives false.
INSTANTIATE_TEST_SUITE_P(Flags, ActionListFlag,
                         testing::Values(ActionListCase{ActionList, true}, ActionListCase{NoActionList, false},
                                         ActionListCase{ActionListType(7), false}),
                         [](const auto &info) { return "Type" + std::to_string(int(info.param.type)); });

using EmbedTabRun = TabFixture;

TEST_F(EmbedTabRun, OpenWhileStartingIsDroppedAndOpenOnceConnectedSendsAtOnce)
{
    // The late socket keeps the tab unconnected long enough for the second open() to arrive while
    // the program is starting.
    configure(R"({"socketDelayMs": 300})");
    EmbedTab tab;
    const QString first = pageUrl(dir, "first.html");
    const QString second = pageUrl(dir, "second.html");
    const QString third = pageUrl(dir, "third.html");

    tab.open(first);
    tab.open(second);
    EXPECT_TRUE(log.contains("Process already running, waiting for D-Bus connection."));
    ASSERT_TRUE(waitForCalls("LoadPage", 1));
    const qint64 pid = processOf(tab).processId();
    // No wait is needed after this: the request is a blocking call, so it has been answered when
    // open() returns. The record then holds first and third, without second.
    tab.open(third);

    const auto loads = calls("LoadPage");
    ASSERT_EQ(loads.size(), 2) << "a connected tab asks at once";
    EXPECT_EQ(loads[0]["args"].toArray().at(0).toString(), first);
    EXPECT_EQ(loads[1]["args"].toArray().at(0).toString(), third);
    EXPECT_EQ(loads[1]["sender"].toString(), "peer:1");
    // The same process id shows that the third request did not restart the program.
    EXPECT_EQ(processOf(tab).processId(), pid);
}

TEST_F(EmbedTabRun, EmptyUrlIsRefusedWithoutStartingTheProgram)
{
    EmbedTab tab;
    tab.open(QString());
    EXPECT_TRUE(log.contains("EmbedTabBase::open called with empty URL"));
    EXPECT_EQ(processOf(tab).state(), QProcess::NotRunning);
    // The folder is watched only once a start is under way, so an empty result shows that open()
    // returned before that.
    EXPECT_TRUE(socketFolder(tab).isEmpty());
}

TEST(EmbedTabStart, MissingProgramReportsAtOnceAndAgainAfterTwoSeconds)
{
    // This test has no fixture, so it sets up the private bus itself before the tab's constructor
    // asks for the system bus.
    systemBusAddress();
    ProgramAbsent absent;
    if (!ProgramAbsent::holds())
        GTEST_SKIP() << "needs " << ProgramPath.toStdString() << " absent (a mount namespace as root)";
    EmbedTab tab;
    QSignalSpy errors(&tab, &IEmbedTab::loadError);
    QElapsedTimer clock;
    clock.start();

    tab.open(QStringLiteral("file:///nowhere.html"));

    // At once: the first report is the process's own, which names no address; the time-out's names it.
    ASSERT_TRUE(spinUntil([&] { return errors.size() >= 1; }));
    EXPECT_EQ(errorsOf(errors).first(), qMakePair(QString(), int(LoadError::UnknownError)));
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 2; }));
    // The time-out is 2000 ms; the 100 ms of slack allows for Qt's coarse timers, which may fire
    // up to 5 percent early.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(errorsOf(errors).last(), qMakePair(QStringLiteral("file:///nowhere.html"), int(LoadError::UnknownError)));
}

TEST_F(EmbedTabRun, RefusedRequestAndFailedLoadAreNavigationFailures)
{
    // The first LoadPage is answered normally and the second with a D-Bus error, which gives one
    // failure for each of the two ways below.
    configure(R"({"methods": {"LoadPage": [{}, {"error": {"name": "ru.talvoros.EmbedTab.Error.Refused"}}]}})");
    EmbedTab tab;
    QSignalSpy errors(&tab, &IEmbedTab::loadError);
    const QString missing = QUrl::fromLocalFile(QString::fromStdString((dir / "missing.html").string())).toString();
    const QString refused = pageUrl(dir);

    // The request is accepted and the load then fails, so this error comes from the ErrorLoad
    // signal.
    tab.open(missing);
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; }));
    // Here the call itself gets the error reply, and callOpenMethod() reports it before open()
    // returns.
    tab.open(refused);

    EXPECT_EQ(errorsOf(errors),
              (Errors{{missing, LoadError::NavigationFailed}, {refused, LoadError::NavigationFailed}}));
}

TEST_F(EmbedTabRun, ProgramWithoutIntrospectionLeavesTheTabStalled)
{
    configure(R"({"introspection": false})");
    EmbedTab tab;
    QSignalSpy errors(&tab, &IEmbedTab::loadError);
    const QString url = pageUrl(dir);

    tab.open(url);
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; })) << log.lines().join('\n').toStdString();
    // The process still runs but the tab never became connected, so this request is dropped with a
    // log line and no second error.
    tab.open(url);

    EXPECT_EQ(errorsOf(errors), (Errors{{url, LoadError::UnknownError}}));
    EXPECT_EQ(log.count("Process already running, waiting for D-Bus connection."), 1);
    EXPECT_TRUE(calls("LoadPage").isEmpty());
}

TEST_F(EmbedTabRun, ClosedSignalIsRelayedAndFinishedIsNotAPageEvent)
{
    EmbedTab tab;
    QSignalSpy closed(&tab, &IEmbedTab::closed);
    QSignalSpy errors(&tab, &IEmbedTab::loadError);
    tab.open(pageUrl(dir));
    ASSERT_TRUE(waitForCalls("LoadPage", 1));

    // A plain tab does not connect Finished, so this must cause neither a close nor an error.
    emitFromProgram(tab, "Finished", {QStringLiteral("file:///result")});
    emitFromProgram(tab, "ErrorLoad", {QStringLiteral("file:///other"), QStringLiteral("gone"), 42});
    // Sent last on purpose: signals reach the tab in order, so once this one has arrived the two
    // before it have been handled.
    emitFromProgram(tab, "Closed");

    ASSERT_TRUE(spinUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(errorsOf(errors), (Errors{{"file:///other", LoadError::NavigationFailed}}))
        << "extra arguments of a signal are ignored";
}

TEST_F(EmbedTabRun, AfterTheProgramEndsOpenStartsAFreshRunIgnoringTheLeftoverSocket)
{
    EmbedTab tab;
    QSignalSpy errors(&tab, &IEmbedTab::loadError);
    tab.open(pageUrl(dir, "first.html"));
    ASSERT_TRUE(waitForCalls("LoadPage", 1));
    const QStringList arguments = processOf(tab).arguments();
    const QString socket = socketFolder(tab) + "/dbus_socket";

    // Killed outright, the program leaves its socket file behind.
    ::kill(pid_t(processOf(tab).processId()), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return processOf(tab).state() == QProcess::NotRunning; }));
    ASSERT_TRUE(QFile::exists(socket));
    // The kill itself was reported as a process error; clearing it leaves only errors of the
    // second run.
    errors.clear();
    // With the new socket delayed by 300 ms, a leftover file that was not removed would be found
    // first and the connection to it would fail.
    configure(R"({"socketDelayMs": 300})");
    const QString second = pageUrl(dir, "second.html");
    tab.open(second);

    ASSERT_TRUE(waitForCalls("LoadPage", 2)) << log.lines().join('\n').toStdString();
    // Both runs use the same socket path, which is why the old file matters.
    EXPECT_EQ(processOf(tab).arguments(), arguments);
    EXPECT_EQ(calls("LoadPage")[1]["args"].toArray().at(0).toString(), second);
    EXPECT_TRUE(QDBusConnection(QStringLiteral("embedtab")).isConnected());
    EXPECT_TRUE(errors.isEmpty()) << "the leftover socket was never connected to";
    // One connection for each run.
    EXPECT_EQ(log.count("D-Bus peer connection established."), 2);
}

TEST_F(EmbedTabRun, DestroyingTheTabKillsAProgramThatIgnoresTermination)
{
    configure(R"({"ignoreTerm": true})");
    auto tab = std::make_unique<EmbedTab>();
    tab->open(pageUrl(dir));
    ASSERT_TRUE(waitForCalls("LoadPage", 1));
    const pid_t pid = pid_t(processOf(*tab).processId());
    const QString folder = socketFolder(*tab);
    QElapsedTimer clock;
    clock.start();

    tab.reset();

    // The destructor waits its full 500 ms before it kills.
    EXPECT_GE(clock.elapsed(), 500);
    // Signal 0 only asks whether the process exists. A dead but unreaped child would still count,
    // so a failure here proves that it was reaped too.
    EXPECT_NE(::kill(pid, 0), 0) << "the program is gone and reaped";
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(EmbedTabRun, AuthTabAsksForTheAuthPageAndReportsTheRedirectItFinishesWith)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // A small local server that answers a request with a redirect to /done?code=abc.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, base] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + base.toUtf8() +
                          "/done?code=abc\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    configure(R"({"finishPrefix": ")" + base.toStdString() + R"(/done"})");
    AuthEmbedTab tab(ActionList);
    QSignalSpy finished(&tab, &AuthEmbedTab::finished);

    tab.open(base + "/login");

    ASSERT_TRUE(spinUntil([&] { return finished.size() == 1; })) << log.lines().join('\n').toStdString();
    EXPECT_EQ(finished.at(0).at(0).toString(), base + "/done?code=abc");
    const auto loads = calls("LoadAuthPage");
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0]["args"].toArray(), (QJsonArray{base + "/login", true}));
    // The auth tab must use its own method only.
    EXPECT_TRUE(calls("LoadPage").isEmpty());
}

TEST(EmbedTabFolder, TabWithoutATemporaryFolderStaysUnusable)
{
    systemBusAddress();
    TabTest::LogCapture log;
    // A temporary folder below a file cannot be made.
    const TestSupport::TempDir dir;
    // Qt takes the temporary path from TMPDIR. It matters only while the constructor runs, because
    // the folder is made there, so it is unset right after.
    qputenv("TMPDIR", QByteArray::fromStdString(dir.write("file", "").string()));
    auto tab = std::make_unique<EmbedTab>();
    qunsetenv("TMPDIR");
    QSignalSpy errors(tab.get(), &IEmbedTab::loadError);

    tab->open(QStringLiteral("file:///page.html"));

    EXPECT_TRUE(log.contains("Failed to create temporary directory for EmbedTabBase"));
    // The report is immediate and names the URL; no process is started and no time-out is armed.
    EXPECT_EQ(errorsOf(errors), (Errors{{"file:///page.html", LoadError::UnknownError}}));
    EXPECT_EQ(processOf(*tab).state(), QProcess::NotRunning);
}
