#include "BridgeWorld.h"
#include "TalvorBridgePlatform.h"

#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <boost/json/serialize.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <support/PrivateBus.h>
#include <support/Process.h>
#include <support/ScopedEnv.h>
#include <support/StandIn.h>
#include <support/qt/SpinUntil.h>
#include <sys/stat.h>

namespace {

using namespace Replies;
using TestSupport::Process;

const QByteArray DriverActive = R"({"status":0,"value":"active"})";
const QByteArray NotRunning = R"({"status":0,"value":"NOT_RUNNING"})";

/// The signals process `pid` blocks (its status's "SigBlk"), one bit each.
unsigned long long blockedSignals(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return ~0ULL;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigBlk:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return ~0ULL;
}
const std::string Signature =
    "virtual bool TalvorBridgePlatform::lauchAppStandalone(ITransportClient*, const QString&, const QStringList&)";

/// The device's launch: the web-engine stand-in on a private session bus starts the applications,
/// and the injector stand-in plays the engine library by starting a driver for the target. The
/// applications are copies of a program that only waits, each under a name of this test's own:
/// the bridge looks for them among all processes, and tests running side by side must not see each
/// other's.
class DeviceLaunch : public BridgeWorld {
protected:
    explicit DeviceLaunch(const std::function<void(DeviceSetup &)> &adjust = {})
        : BridgeWorld(adjust)
    {
        scriptInjector("{}");
    }

    ~DeviceLaunch() override
    {
        for (const QString &name : m_names) {
            for (int pid; (pid = TalvorBridgePlatform::findProcess(name)) > 0;) {
                ::kill(pid, SIGKILL);
                spinUntil([&] { return TalvorBridgePlatform::findProcess(name) != pid; });
            }
        }
    }

    /// A copy of the waiting program named after the test and `suffix`.
    std::filesystem::path app(const std::string &suffix = "app")
    {
        const std::string name = "demo-" + std::to_string(::getpid()) + "-" + suffix;
        m_names.append(QString::fromStdString(name));
        const auto path = m_sockets / name;
        std::filesystem::copy_file(VEXIL_HOOKED_APP, path);
        return path;
    }

    static QByteArray initialize(const std::string &text)
    {
        return command("initialize", QByteArray::fromStdString("[\"" + text + "\"]"));
    }

    /// The application started by the user, without its driver; once it runs its own program, as
    /// the bridge's process search would otherwise miss it and have the web engine start another.
    static std::unique_ptr<Process> run(const std::filesystem::path &path)
    {
        auto started = std::make_unique<Process>(std::vector<std::string>{path.string()});
        const QString name = QString::fromStdString(path.filename().string());
        EXPECT_TRUE(spinUntil([&] { return TalvorBridgePlatform::findProcess(name) == started->pid(); }));
        return started;
    }

    /// An instance started ahead of time with the driver hook, whose driver answers the readiness
    /// question with `readiness`; `tool` is initialised for it once its driver has announced itself.
    std::unique_ptr<Process> prestart(const std::filesystem::path &path, const std::string &readiness, Peer &tool)
    {
        TestSupport::ProcessOptions options;
        options.env["LD_PRELOAD"] = "libvexil-driver-hook.so";
        options.env["VEXIL_DRIVER_SCRIPT"] =
            m_sockets.write("script", R"({"isUiDumpValid":")" + readiness + "\"}").string();
        auto instance = std::make_unique<Process>(std::vector<std::string>{path.string(), "-prestart"}, options);
        tool.send(initialize(path.string()));
        EXPECT_TRUE(spinUntil([&] {
            tool.send(command("queryAppState", "[\"x\"]"));
            return tool.reply().value("value") != "NOT_RUNNING";
        }));
        return instance;
    }

    /// Has the injector fail as `script` says (its keys "attach", "inject", "detach", "driver").
    void scriptInjector(const std::string &script)
    {
        std::filesystem::remove(m_sockets / "injections");
        QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(script)).object();
        config["record"] = QString::fromStdString((m_sockets / "injections").string());
        m_sockets.write("injector.json", QJsonDocument(config).toJson().toStdString());
    }

    /// The injector's calls: "attach <pid>", "inject <pid> <library>", "detach <pid>".
    std::vector<std::string> injections() const
    {
        std::vector<std::string> calls;
        QFile file(QString::fromStdString((m_sockets / "injections").string()));
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject call = QJsonDocument::fromJson(line).object();
            if (call.isEmpty())
                continue;
            std::string text =
                call.value("call").toString().toStdString() + " " + std::to_string(call.value("pid").toInt());
            if (call.contains("library"))
                text += " " + call.value("library").toString().toStdString();
            calls.push_back(text);
        }
        return calls;
    }

    static std::vector<std::string> injected(int pid)
    {
        const std::string id = std::to_string(pid);
        return {"attach " + id, "inject " + id + " /usr/lib/libvexil-engine.so", "detach " + id};
    }

    /// The arguments of each launchApp that the web engine received.
    std::vector<std::string> launches() const
    {
        std::vector<std::string> calls;
        for (const auto &record : vexil.records())
            calls.push_back(boost::json::serialize(record.at("args")));
        return calls;
    }

    TestSupport::PrivateBus session{"vexil-session"};
    // Set once the bridge is made, so that no logged-in user's session takes its place.
    TestSupport::ScopedEnv sessionAddress{"DBUS_SESSION_BUS_ADDRESS", session.address()};
    TestSupport::StandIn vexil{"vexil-standin", session.address(), "ru.zyl.vexil"};
    TestSupport::ScopedEnv libraries{"LD_LIBRARY_PATH", VEXIL_DRIVER_HOOK_DIR};
    TestSupport::ScopedEnv socket{"VEXIL_DRIVER_SOCKET", driverSocket().toStdString()};
    TestSupport::ScopedEnv injector{"INJECTOR_STANDIN_CONFIG", (m_sockets / "injector.json").string()};
    QStringList m_names;
};

TEST_F(DeviceLaunch, HasTheWebEngineStartTheApplicationAndLoadsTheEngineIntoIt)
{
    const auto plain = app("plain");
    const auto worded = app("worded");
    const struct {
        std::string initialize;
        std::filesystem::path app;
        std::string launch;
    } table[] = {
        {plain.string(), plain, "[\"" + plain.string() + "\",[]]"},
        {"a b " + worded.string(), worded, "[\"" + worded.string() + "\",[],[\"a\",\"b\"]]"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.initialize);
        scriptInjector("{}");
        auto tool = connect();
        tool->send(initialize(row.initialize));
        tool->send(command("launchApp"));
        // The driver that the injection brought up announced the application and answers for it.
        EXPECT_EQ(tool->receive(DriverActive), DriverActive);
        EXPECT_EQ(launches().back(), row.launch);
        const int pid = TalvorBridgePlatform::findProcess(QString::fromStdString(row.app.filename().string()));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(injections(), injected(pid));
        // The web engine's stand-in reads its stop signals from a descriptor and keeps them
        // blocked; the application must not inherit that, or SIGTERM would never end it.
        EXPECT_EQ(blockedSignals(pid) & (1ULL << (SIGTERM - 1)), 0u);

        // The driver ends when asked to close; its connection goes with it.
        tool->send(command("closeApp"));
        EXPECT_EQ(tool->receive(Empty), Empty);
        tool->send(command("queryAppState", "[\"x\"]"));
        EXPECT_EQ(tool->receive(NotRunning), NotRunning);
    }
    EXPECT_EQ(launches().size(), 2u);
}

TEST_F(DeviceLaunch, OnlyInjectsAnApplicationThatRunsWithoutItsDriver)
{
    const auto path = app();
    auto running = run(path);
    auto tool = connect();
    tool->send(initialize(path.string()));
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(DriverActive), DriverActive);
    EXPECT_EQ(injections(), injected(running->pid()));
    EXPECT_TRUE(launches().empty());
}

TEST_F(DeviceLaunch, KeepsAPrestartedInstanceThatIsReady)
{
    const auto path = app();
    auto tool = connect();
    auto instance = prestart(path, "fully_init", *tool);
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(DriverActive), DriverActive);
    EXPECT_TRUE(instance->running());
    // Its driver is there: neither launched nor injected.
    EXPECT_TRUE(launches().empty());
    EXPECT_TRUE(injections().empty());
}

TEST_F(DeviceLaunch, ReplacesAPrestartedInstanceThatIsNotReady)
{
    const auto path = app();
    auto tool = connect();
    auto instance = prestart(path, "NOT_FULLY_INIT", *tool);
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(DriverActive), DriverActive);
    EXPECT_TRUE(instance->wait(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(launches(), std::vector<std::string>{"[\"" + path.string() + "\",[]]"});
}

TEST_F(DeviceLaunch, GivesUpOnASessionBusThatCannotBeReached)
{
    const TestSupport::ScopedEnv unreachable{"DBUS_SESSION_BUS_ADDRESS",
                                             "unix:path=" + (m_sockets / "no-bus").string()};
    const auto path = app();
    LogCapture log;
    auto tool = connect();
    tool->send(initialize(path.string()));
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(UnknownApp), UnknownApp);
    const QString failure =
        QString::fromStdString("lauchAppPlatform failed: " + Signature + ": !getSessionBus(session-" +
                               path.filename().string() + ").send(launch)");
    EXPECT_EQ(log.lines().filter(failure).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.lines().filter(" is connected:  false").size(), 5);
}

// As its user, a script of the application's interpreter: opens the FIFO of the fourth argument,
// if any, and waits for a writer; then connects to the drivers' socket (the first argument),
// announces the name of the second and answers every command with the third.
const char *const WaitingDriver = R"(
import json, socket, sys
path, name, value = sys.argv[1:4]
if len(sys.argv) > 4:
    open(sys.argv[4]).read()
s = socket.socket(socket.AF_UNIX)
s.connect(path)
s.sendall(json.dumps({"appConnect": {"appName": name}}).encode() + b"\n")
while s.recv(65536):
    s.sendall(json.dumps({"status": 0, "value": value}).encode())
)";

class NobodysLaunch : public DeviceLaunch {
protected:
    NobodysLaunch()
        : DeviceLaunch([this](DeviceSetup &setup) { serveNobodysSession(setup); })
    {
    }
};

// The driver that announced an application first kept it: the process that the bridge launched for
// the name could not drive it while another process of the user's ran its program.
TEST_F(NobodysLaunch, HandsTheNameToTheDriverOfTheProcessThatItLaunched)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    // The application is an interpreter of its own, so that its drivers can be scripts.
    const auto python = m_sockets / "python";
    std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), python);
    const std::string script = m_sockets.write("driver.py", WaitingDriver).string();
    const auto go = m_sockets / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0644), 0);
    // What the web engine starts runs the interpreter as the user, under the application's name,
    // and has the driver wait until the test lets it go.
    const std::string name = "demo-" + std::to_string(::getpid()) + "-launched";
    m_names.append(QString::fromStdString(name));
    const auto launcher =
        m_sockets.write(name,
                        "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "
                        "bash -c 'exec -a \"$0\" \"$@\"' " +
                            name + " " + python.string() + " " + script + " " + driverSocket().toStdString() + " " +
                            name + " launched " + go.string() + "\n",
                        std::filesystem::perms(0755));
    m_sockets.write(name + ".desktop", "[Desktop Entry]\nExec=" + python.string() + "\n");
    const LogCapture log;
    // The user's own process of the program, under another name, drives the application first.
    Process mine(asNobody({"bash", "-c", "exec -a mine \"$@\"", "bash", python.string(), script,
                           driverSocket().toStdString(), name, "mine"}));
    auto tool = connect();
    tool->send(initialize(launcher.string()));
    ASSERT_TRUE(spinUntil([&] {
        tool->send(command("getElementText"));
        return tool->reply().value("value") == "mine";
    }));
    tool->send(command("startActivity", QByteArray::fromStdString("[\"" + launcher.string() + "\",[]]")));
    EXPECT_EQ(tool->receive(Empty), Empty);
    ASSERT_GT(TalvorBridgePlatform::findProcess(QString::fromStdString(name)), 0);
    {
        std::ofstream(go) << "go";
    }
    EXPECT_TRUE(spinUntil([&] {
        tool->send(command("getElementText"));
        return tool->reply().value("value") == "launched";
    }));
    EXPECT_FALSE(log.lines().filter(QString::fromStdString("The driver of " + name + " of user 65534")).isEmpty());
}

/// Failures of the injection, each tried five times; short waits for drivers and readiness.
class FailingInjection : public DeviceLaunch {
protected:
    FailingInjection()
        : DeviceLaunch([](DeviceSetup &setup) {
            setup.driverWaitMs = 5;
            setup.readyWaitMs = 5;
        })
    {
    }
};

TEST_F(FailingInjection, FailsWithTheInjectorsCodeAndTextAfterFiveTries)
{
    const struct {
        std::string script;
        std::string error;
        std::vector<std::string> warnings;
        bool detaches;
    } table[] = {
        {R"({"attach":{"code":-3,"error":"denied"}})",
         ": Failed to attach injector:\n-3\n talvorinjector error:\ndenied",
         {"Failed to attach injector: -3", "talvorinjector error: \"denied\""},
         false},
        {R"({"inject":{"code":-1,"error":"no dlopen"}})",
         ": Failed to inject injector:\n-1\n talvorinjector error:\nno dlopen",
         {"Failed to inject injector: -1", "talvorinjector error: \"no dlopen\""},
         true},
        // No driver comes either: a loaded engine would announce, and the next try would find it.
        {R"({"detach":{"code":-8,"error":"gone away"},"driver":"/bin/true"})",
         ": Failed to Detach injector:\n-8\n talvorinjector error:\ngone away",
         {"Failed to Detach injector: -8", "talvorinjector error: \"gone away\""},
         true},
        // An engine library that never brings up a driver.
        {R"({"driver":"/bin/true"})",
         ": socket not connected",
         {"Application socket didn't appear after injection"},
         true},
    };
    int number = 0;
    for (const auto &row : table) {
        SCOPED_TRACE(row.script);
        const auto path = app(std::to_string(++number));
        auto running = run(path);
        scriptInjector(row.script);
        LogCapture log;
        auto tool = connect();
        tool->send(initialize(path.string()));
        tool->send(command("launchApp"));
        EXPECT_EQ(tool->receive(UnknownApp), UnknownApp);

        const QString failure = QString::fromStdString("lauchAppPlatform failed: " + Signature + row.error);
        EXPECT_EQ(log.lines().filter(failure).size(), 1) << log.lines().join('\n').toStdString();
        for (const std::string &warning : row.warnings)
            EXPECT_EQ(log.lines().filter(QString::fromStdString(warning)).size(), 5) << warning;
        // Every try finds the process running and injects it again; the process is always released.
        std::vector<std::string> expected;
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto calls = injected(running->pid());
            calls.resize(row.detaches ? 3 : 1);
            expected.insert(expected.end(), calls.begin(), calls.end());
        }
        EXPECT_EQ(injections(), expected);
        EXPECT_TRUE(launches().empty());
    }
}

/// Processes seen through a process folder of the test's own, in which the test writes what the
/// kernel would show.
class FakeProcesses : public testing::Test {
protected:
    /// A process `pid` running `commandLine` (words split at blanks) in `state`.
    void process(int pid, const std::string &commandLine, const std::string &state = "S (sleeping)") const
    {
        std::string words = commandLine;
        std::replace(words.begin(), words.end(), ' ', '\0');
        const std::string base = std::to_string(pid) + "/";
        const std::string program = commandLine.substr(0, commandLine.find(' '));
        const std::string kernelName = std::filesystem::path(program).filename().string().substr(0, 15);
        proc.write(base + "cmdline", words.empty() ? words : words + '\0');
        proc.write(base + "stat", std::to_string(pid) + " (" + kernelName + ") " + state.substr(0, 1) + " 1 1");
        proc.write(base + "status", "Name:\t" + kernelName + "\nState:\t" + state + "\n");
    }

    int find(const std::string &name) const
    {
        return TalvorBridgePlatform::findProcess(QString::fromStdString(name), QString::fromStdString(proc.path()),
                                                 QString::fromStdString(applications.path()));
    }

    TestSupport::TempDir proc{"vexil-proc"};
    TestSupport::TempDir applications{"vexil-applications"};
};

TEST_F(FakeProcesses, FindProcessTakesTheApplicationsOwnProcess)
{
    process(100, "/usr/bin/demo --fullscreen");
    process(101, "/usr/bin/demo", "Z (zombie)"); // the newest, but a zombie
    process(110, "/usr/bin/abc");                // "a.c" as a pattern would take it
    process(111, "/usr/bin/a.c");
    process(120, "/usr/bin/grepdemo");
    process(200, "/usr/bin/kestjail --profile=x /usr/bin/svc");
    process(201, "/usr/libexec/invoker --type=qt5 /usr/bin/svc");
    process(202, "/usr/bin/svc-daemon --session"); // the service named by the desktop file
    process(203, "/usr/bin/svc -prestart");
    process(204, "/usr/bin/svc");
    process(300, "/usr/bin/lonely", "Z (zombie)");
    process(301, "/usr/bin/nostatus");
    std::filesystem::remove(proc / "301/status");
    applications.write("svc.desktop", "[Desktop Entry]\nExec=/usr/bin/svc\nX-Service-Exec=/usr/bin/svc-daemon\n");

    const struct {
        std::string name;
        int pid;
    } table[] = {
        {"demo", 100},  {"a.c", 111},     {"a.*", -1},    {"svc", 203},
        {"lonely", -1}, {"nostatus", -1}, {"absent", -1}, {"usr", -1}, // a word of the path is not a program's name
    };
    for (const auto &row : table)
        EXPECT_EQ(find(row.name), row.pid) << row.name;
}

/// A running application that the bridge sees through a process folder of the test's own, whose
/// wchan text the test chooses; attaching and injecting reach the real process.
class ReadinessLaunch : public DeviceLaunch {
protected:
    ReadinessLaunch()
        : DeviceLaunch(
              [this](DeviceSetup &setup) { setup.procRoot = QString::fromStdString((m_sockets / "proc").string()); })
    {
    }
};

TEST_F(ReadinessLaunch, InjectsAtOnceWhenTheMainThreadRestsAndElseAfterFiveChecks)
{
    const struct {
        std::optional<std::string> wchan;
        int checks;
    } table[] = {{"poll_schedule_timeout", 1},
                 {std::string("do_wait\0junk", 12), 1},
                 {"hrtimer_nanosleep", 5},
                 {std::nullopt, 5}};
    int number = 0;
    for (const auto &row : table) {
        SCOPED_TRACE(row.wchan.value_or("(none)"));
        const auto path = app(std::to_string(++number));
        auto running = run(path);
        const std::string base = "proc/" + std::to_string(running->pid()) + "/";
        m_sockets.write(base + "cmdline", path.string() + '\0');
        m_sockets.write(base + "status", "State:\tS (sleeping)\n");
        if (row.wchan)
            m_sockets.write(base + "wchan", *row.wchan);
        scriptInjector("{}");
        LogCapture log;
        auto tool = connect();
        tool->send(initialize(path.string()));
        tool->send(command("launchApp"));
        EXPECT_EQ(tool->receive(DriverActive), DriverActive);
        EXPECT_EQ(log.lines().filter("isProcessReady").size(), row.checks);
        EXPECT_EQ(injections(), injected(running->pid()));
    }
}

TEST_F(ReadinessLaunch, FailsToAttachToAProcessThatEndedAfterTheSearch)
{
    const auto path = app();
    auto ended = run(path);
    ended->stop(SIGKILL);
    const std::string pid = std::to_string(ended->pid());
    // The process folder still shows it, as it did when the search ran.
    m_sockets.write("proc/" + pid + "/cmdline", path.string() + '\0');
    m_sockets.write("proc/" + pid + "/status", "State:\tS (sleeping)\n");
    m_sockets.write("proc/" + pid + "/wchan", "poll_schedule_timeout");
    LogCapture log;
    auto tool = connect();
    tool->send(initialize(path.string()));
    tool->send(command("launchApp"));
    EXPECT_EQ(tool->receive(UnknownApp), UnknownApp);
    const QString failure = QString::fromStdString("lauchAppPlatform failed: " + Signature +
                                                   ": Failed to attach injector:\n-3\n talvorinjector error:\n"
                                                   "no such process: " +
                                                   pid);
    EXPECT_EQ(log.lines().filter(failure).size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(injections().size(), 5u);
}

} // namespace
