// The runtime controller end to end: lw-harness holds the core on private buses with the sandbox
// daemon and cgroup helper stand-ins, a scratch root with a fake cgroup tree and a recording firejail.
#include "Core/Error.h"
#include "Core/Process.h"
#include "Core/ResourceUsageWatcher.h"
#include "RuntimeBuses.h"
#include "RuntimeTestHelpers.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/runtime/RuntimeRoot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Core;
using TestSupport::RuntimeRoot;
using TestSupport::StandIn;

namespace {

// The hierarchies as the process sees them: cpu and cpuacct share one mount and therefore one
// entry, while the tests below check them as two controllers.
const std::vector<std::string> OwnCGroups{"name=systemd", "cpu,cpuacct", "freezer", "memory"};
const std::vector<std::string> Controllers{"cpu", "cpuacct", "freezer", "memory"};

// Returns only lines that end in a newline, so "a\nb" gives just "a". The event file is read while
// the harness still writes to it, and an unfinished last line must not be parsed.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool alive(pid_t pid)
{
    // A zombie still answers kill(0); its state letter tells it apart.
    const std::string status = readAll("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // search runs from the end. In "12 (a) b) S 1" the last one is followed by a space and then
    // the state letter, two places on.
    const auto close = status.rfind(')');
    return !status.empty() && close != std::string::npos && status.at(close + 2) != 'Z';
}

// Sets up the scratch root and the test program for each test. A test first writes its
// applications and configuration, then calls startHarness(), and after that talks to the harness
// over the bus and reads the files it leaves behind.
class RuntimeControllerTest : public RuntimeBusTest {
protected:
    RuntimeControllerTest()
    {
        root.setOwnCGroups(OwnCGroups);
        for (const std::string &controller : Controllers)
            root.delegate(controller, userPath);
        root.installFirejail(firejailRecord);
        fs::create_directories(root("/usr/bin"));
        // Sandboxed launches name the program as /usr/bin/lw-test-app and find this copy under the
        // root.
        fs::copy_file(LW_TEST_APP, root("/usr/bin/lw-test-app"));
        root.write("etc/kestjail/permissions/Base.permission", "");
        fs::create_directories(records);
        fs::create_directories(root("/run/user"));
        ::chmod(root("/run/user").c_str(), 0700);
    }

    ~RuntimeControllerTest() override
    {
        if (harness && harness->running())
            harness->stop(SIGTERM);
    }

    /// A desktop file; `sandboxed` runs the program from under the root through firejail.
    void app(const std::string &id, const std::string &arguments = {}, bool sandboxed = false,
             bool singleInstance = true)
    {
        // An application without a sandbox is started by the real path of the test program. Its
        // first argument is the folder in which it leaves its record.
        const std::string program = sandboxed ? "/usr/bin/lw-test-app" : std::string(LW_TEST_APP);
        std::string text = "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + program + " " +
                           records.string() + (arguments.empty() ? "" : " " + arguments) + "\n";
        if (!singleInstance)
            text += "X-Tuvo-Single-Instance=no\n";
        // Splits the id at its last dot: "org.example.app" gives the organization "org.example"
        // and the application "app".
        const auto dot = id.rfind('.');
        text +=
            "[X-Application]\nOrganizationName=" + id.substr(0, dot) + "\nApplicationName=" + id.substr(dot + 1) + "\n";
        if (!sandboxed)
            text += "Sandboxing=Disabled\n";
        root.write("usr/share/applications/" + id + ".desktop", text);
        // A manifest that keeps no media playing in the background: no windows end the application.
        root.write("opt/app/" + id + "/current/manifest.json", "{}");
    }

    void startHarness(const std::string &kestjailConfig = "{}", int killTimeoutMs = 200)
    {
        helper =
            std::make_unique<StandIn>("launchwright-helper-standin", systemAddress(), "ru.zyl.Launchwright.Helper");
        kestjail = std::make_unique<StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1",
                                             kestjailConfig);
        TestSupport::ProcessOptions options;
        // "env -i" empties the environment, so the harness knows just what is listed here and
        // nothing of the machine the test runs on. TALVOR_APP_ID holds a foreign value on purpose:
        // a launched child must get its own and not this one as well.
        std::vector<std::string> argv{"env",
                                      "-i",
                                      "PATH=/usr/bin:/bin",
                                      "HOME=" + root("/home").string(),
                                      "LAUNCHWRIGHT_ROOTFS=" + root.path().string(),
                                      "XDG_DATA_DIRS=" + root("/usr/share").string(),
                                      "XDG_DATA_HOME=" + root("/home/.local/share").string(),
                                      "XDG_RUNTIME_DIR=" + root("/run/user").string(),
                                      "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress(),
                                      "DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress(),
                                      "LAUNCHWRIGHT_KILL_TIMEOUT=" + std::to_string(killTimeoutMs),
                                      "TALVOR_APP_ID=inherited.value"};
        // Has to come before the harness's path, because env takes assignments up to the first
        // word that is none and runs that word as the command.
        argv.insert(argv.end(), harnessEnvironment.begin(), harnessEnvironment.end());
        argv.insert(argv.end(), {LW_HARNESS, events.string()});
        harness = std::make_unique<TestSupport::Process>(argv, options, harnessLog.string(), harnessLog.string());
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return call("State", {QString("none")}).type() == QDBusMessage::ReplyMessage; },
                                 std::chrono::seconds(10)))
            << readAll(harnessLog);
        // Answering calls comes before the cgroup helper has named the user's subtree; nothing starts
        // before that.
        waitForEvent("initialized");
    }

    // Blocks for up to five seconds and hands back whatever comes, an error reply included, so the
    // caller has to look at the type if it matters.
    QDBusMessage call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall("lw.Harness", "/Harness", "lw.Harness", method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    }

    // A reply without arguments gives -1, which keeps it apart from the 0 that stands for success.
    int callInt(const QString &method, const QVariantList &arguments)
    {
        const QDBusMessage reply = call(method, arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0, -1).toInt();
    }

    // Reads the whole file anew at each call. The harness only adds lines, so an index into one
    // list also holds for later ones.
    std::vector<QJsonObject> eventList() const
    {
        std::vector<QJsonObject> result;
        for (const std::string &line : lines(readAll(events)))
            result.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return result;
    }

    /// Waits for the first event named `name` (for `app` when given) and returns it.
    QJsonObject waitForEvent(const QString &name, const QString &id = {}, const QString &key = "id",
                             std::size_t from = 0)
    {
        QJsonObject found;
        const bool ok = TestSupport::waitFor(
            [&] {
                const auto all = eventList();
                // `from` leaves out events that were there before the action under test, and `key`
                // names the field to compare, as some events carry the application in "app" and
                // the process in "id".
                for (std::size_t i = from; i < all.size(); ++i) {
                    const QJsonObject &event = all[i];
                    if (event.value("event").toString() == name &&
                        (id.isEmpty() || event.value(key).toString() == id)) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(ok) << "no " << name.toStdString() << " " << id.toStdString() << "\n"
                        << readAll(events) << readAll(harnessLog);
        // After a time-out this is an empty object whose numbers all read as 0, which looks like
        // success to a caller. The failed expectation above is what marks the test.
        return found;
    }

    /// Starts an application and returns its start callback.
    QJsonObject start(const QString &id, int startReason = 1)
    {
        // Counted before the call, so that the callback of an earlier start of the same
        // application is not taken for this one.
        const std::size_t from = eventList().size();
        call("StartApplication", {id, startReason});
        return waitForEvent("started", id, "app", from);
    }

    /// What the test application recorded, once it has.
    std::vector<std::string> record(pid_t pid)
    {
        // The program names its record after its own pid, so the pid from a start event is enough
        // to find it. The file appears only once the program really runs.
        const fs::path path = records / (std::to_string(pid) + ".rec");
        EXPECT_TRUE(TestSupport::waitFor([&] { return fs::exists(path); }, std::chrono::seconds(10)));
        return lines(readAll(path));
    }

    std::string procs(const std::string &controller, const std::string &relative) const
    {
        return cgroupFile(controller, relative + "/cgroup.procs");
    }

    std::string cgroupFile(const std::string &controller, const std::string &relative) const
    {
        // Relative paths begin at the user's subtree, for example "org.example.app/app/cpu.shares"
        // below "/user/1000" for the uid 1000.
        return readAll(root.cgroup(controller, userPath, relative));
    }

    /// Waits until the file in the user's cgroup subtree holds `value`.
    bool cgroupFileBecomes(const std::string &controller, const std::string &relative, const std::string &value)
    {
        const bool ok =
            TestSupport::waitFor([&] { return cgroupFile(controller, relative) == value; }, std::chrono::seconds(5));
        EXPECT_TRUE(ok) << relative << " is '" << cgroupFile(controller, relative) << "', not '" << value << "'\n"
                        << readAll(harnessLog);
        return ok;
    }

    /// A resource state file of the harness ("launchwright") in the user's data folder.
    void resourceState(const std::string &name, const std::string &text)
    {
        root.write("home/.local/share/launchwright/states/" + name + ".config", text);
    }

    /// The pids the test application recorded as its children.
    static std::vector<pid_t> children(const std::vector<std::string> &recorded)
    {
        std::vector<pid_t> result;
        for (const std::string &line : recorded) {
            // rfind at position 0 tests for the prefix, and the six characters cut off are
            // "child:".
            if (line.rfind("child:", 0) == 0)
                result.push_back(std::stoi(line.substr(6)));
        }
        return result;
    }

    static std::size_t occurrences(const std::string &text, const std::string &part)
    {
        std::size_t count = 0;
        // Goes on behind each match, so overlapping matches are not counted twice.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    /// More of the harness's environment.
    std::vector<std::string> harnessEnvironment;
    RuntimeRoot root;
    const std::string userPath = "/user/" + std::to_string(::getuid());
    const fs::path firejailRecord = root.path() / "firejail.jsonl";
    const fs::path records = root.path() / "records";
    const fs::path events = root.path() / "events.jsonl";
    const fs::path harnessLog = root.path() / "harness.log";
    std::unique_ptr<StandIn> helper;
    std::unique_ptr<StandIn> kestjail;
    std::unique_ptr<TestSupport::Process> harness;
};

} // namespace

TEST_F(RuntimeControllerTest, SandboxedStartRunsThroughFirejailInItsCGroupsWithItsOwnIds)
{
    app("org.example.app", "one", true);
    startHarness();
    const QJsonObject started = start("org.example.app");
    ASSERT_EQ(started.value("code").toInt(), 0) << started.value("message").toString().toStdString();
    EXPECT_EQ(started.value("id").toString(), "org.example.app");
    const pid_t pid = started.value("pid").toInt();
    ASSERT_GT(pid, 0);

    // The record reaches the callers before their callback.
    const auto all = eventList();
    // Gives the place of the first event with a name, or the end of the list when there is none. A
    // missing applicationStarted therefore fails the comparison below as well.
    const auto position = [&](const char *name) {
        return std::find_if(all.begin(), all.end(), [&](const QJsonObject &e) { return e.value("event") == name; });
    };
    ASSERT_LT(position("applicationStarted"), position("started"));
    EXPECT_EQ(position("applicationStarted")->value("pid").toInt(), pid);

    // The daemon is first asked whether the application may run and then told to prompt for
    // permissions, so the order of the two records matters.
    const auto asked = kestjail->waitForRecords(2);
    EXPECT_EQ(asked.at(0).at("member"), "GetAllowed");
    EXPECT_EQ(asked.at(0).at("args"), boost::json::array{"org.example.app"});
    EXPECT_EQ(asked.at(1).at("member"), "PromptLaunchPermissions");

    // The callback comes once firejail executes; its record follows.
    const auto recorded = record(pid);
    const auto runs = RuntimeRoot::firejailRuns(firejailRecord);
    ASSERT_EQ(runs.size(), 1u);
    const auto &argv = runs.front();
    const auto separator = std::find(argv.begin(), argv.end(), "--");
    ASSERT_NE(separator, argv.end());
    // The Base profile is the last option before the separator and carries the root's path, while
    // the program behind the separator keeps its path as seen inside the root.
    EXPECT_EQ(*(separator - 1), "--profile=" + root.path().string() + "/etc/kestjail/permissions/Base.permission");
    EXPECT_EQ(*(separator + 1), "/usr/bin/lw-test-app");

    // The process has to be in its own folder under all four controllers. The tree consists of
    // ordinary files, so the pid reads back just as it was written, without a newline.
    for (const std::string &controller : Controllers)
        EXPECT_EQ(procs(controller, "org.example.app/app"), std::to_string(pid)) << controller;

    const auto count = [&](const std::string &line) { return std::count(recorded.begin(), recorded.end(), line); };
    EXPECT_EQ(count("env:TALVOR_APP_ID=org.example.app"), 1);
    EXPECT_EQ(count("env:TALVOR_APP_INSTANCE_ID=org.example.app"), 1);
    EXPECT_EQ(count("env:TALVOR_PACKAGE_NAME=org.example.app"), 1);
    // Counts by name alone: the value the harness inherited must have been replaced, not passed
    // along beside the right one.
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [](const std::string &l) { return l.rfind("env:TALVOR_APP_ID=", 0) == 0; }),
              1);
    EXPECT_EQ(count("arg:one"), 1);

    const QDBusMessage owner = call("ProcessIdForPid", {int(pid)});
    EXPECT_EQ(owner.arguments().value(0).toString(), "org.example.app");
}

TEST_F(RuntimeControllerTest, RefusesRunningLaunchingAndBlockedApplications)
{
    app("org.example.app", "--ignore-term");
    app("org.example.slow");
    app("org.example.blocked");
    // The sandbox daemon takes its time, so a second start finds the first still launching; SIGKILL
    // never comes within the test, so a terminated application stays terminating.
    startHarness(R"({"methods": {"GetAllowed": {"delayMs": 300, "reply": 1}}})", 60000);

    const std::size_t first = eventList().size();
    // The call returns while the daemon still holds back its answer for 300 ms, and the second
    // start falls into that time.
    call("StartApplication", {QString("org.example.slow"), 1});
    const QJsonObject second = start("org.example.slow");
    EXPECT_EQ(second.value("code").toInt(), Error::ApplicationAlreadyLaunching);
    EXPECT_EQ(second.value("id").toString(), "org.example.slow");

    // The refusal of the second start came at once and takes the place `first`. Searching from one
    // later finds the callback of the first start, which must still succeed.
    EXPECT_EQ(waitForEvent("started", "org.example.slow", "app", first + 1).value("code").toInt(), 0);
    const QJsonObject running = start("org.example.app");
    ASSERT_EQ(running.value("code").toInt(), 0);

    // Blocks an application that is already running; the block does not end it, and the next start
    // is refused for running, not for being blocked.
    call("PreventLaunch", {QString("org.example.app")});
    call("PreventLaunch", {QString("org.example.blocked")});
    call("PreventLaunch", {QString("org.example.blocked")});
    call("AllowLaunch", {QString("org.example.blocked")});
    // Running comes before blocked; one allow undoes two prevents.
    EXPECT_EQ(start("org.example.app").value("code").toInt(), Error::ApplicationAlreadyRunning);
    EXPECT_EQ(start("org.example.blocked").value("code").toInt(), 0);
    // The block is placed before the desktop file exists and must still hold when the application
    // appears.
    call("PreventLaunch", {QString("org.example.other")});
    app("org.example.other");
    EXPECT_EQ(start("org.example.other").value("code").toInt(), Error::ApplicationBlocked);

    // The application ignores SIGTERM only from the moment it has set that up; its record follows.
    record(running.value("pid").toInt());
    // Zero active, inactive and hidden windows make the harness terminate the application. With
    // SIGTERM ignored and SIGKILL a minute away it stays in that state long enough for the next
    // start to be refused.
    ASSERT_EQ(callInt("UpdateWindowStatus", {QString("org.example.app"), 0, 0, 0}), 0);
    EXPECT_EQ(start("org.example.app").value("code").toInt(), Error::ApplicationTerminating);
}

TEST_F(RuntimeControllerTest, SandboxDaemonRefusalNeverExecutesTheChild)
{
    app("org.example.app");
    // A reply of 0 from the daemon is a refusal, where the other tests get a 1.
    startHarness(R"({"methods": {"GetAllowed": {"reply": 0}}})");
    const QJsonObject started = start("org.example.app");
    EXPECT_EQ(started.value("code").toInt(), Error::AccessDenied);
    EXPECT_EQ(started.value("message").toString(), "Application not allowed by kestjaild");
    // A refused start has no process to name, so the id is empty, and the state asked for next is
    // 5, the answer for something not running.
    EXPECT_EQ(started.value("id").toString(), "");
    EXPECT_EQ(callInt("State", {QString("org.example.app")}), 5);
    // The test program leaves a record as soon as it runs, so an empty folder shows that it was
    // never executed.
    EXPECT_TRUE(fs::is_empty(records));
}

TEST_F(RuntimeControllerTest, NoWindowsTerminateAndKillAfterTheTimeout)
{
    // Not being limited to a single instance, this application gets its pid added to its id, as in
    // "org.example.app.instance_123".
    app("org.example.app", "--ignore-term --fork", false, false);
    app("org.example.app2");
    startHarness();
    const QJsonObject started = start("org.example.app");
    ASSERT_EQ(started.value("code").toInt(), 0);
    const pid_t pid = started.value("pid").toInt();
    const QString id = started.value("id").toString();
    EXPECT_EQ(id, "org.example.app.instance_" + QString::number(pid));
    const QJsonObject other = start("org.example.app2");
    ASSERT_EQ(other.value("code").toInt(), 0);

    const auto recorded = record(pid);
    const auto childLine =
        std::find_if(recorded.begin(), recorded.end(), [](const std::string &l) { return l.rfind("child:", 0) == 0; });
    ASSERT_NE(childLine, recorded.end());
    const pid_t child = std::stoi(childLine->substr(6));
    // The child was forked by the application and is unknown to the harness, yet it must be traced
    // back to the instance it belongs to.
    EXPECT_EQ(call("ProcessIdForPid", {int(child)}).arguments().value(0).toString(), id);

    // Registered under the application's id, not the instance's, so the answer comes when its last
    // instance has ended.
    call("WaitForNotRunning", {QString("org.example.app")});
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 0, 0}), 0);
    EXPECT_EQ(callInt("State", {id}), 4);

    // SIGTERM is ignored; SIGKILL follows after the shortened kill time-out and takes the group.
    const QJsonObject ended = waitForEvent("applicationTerminated", id);
    // The status is the number of the signal that ended the process: SIGKILL here, as SIGTERM was
    // ignored.
    EXPECT_EQ(ended.value("status").toInt(), SIGKILL);
    EXPECT_EQ(ended.value("pid").toInt(), pid);
    waitForEvent("notRunning", "org.example.app", "app");
    // The child dies too, although the harness tracks only the application's main process, because
    // the signal goes to the whole group.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(child); }, std::chrono::seconds(5)));

    EXPECT_EQ(callInt("UpdateWindowStatus", {id, 1, 0, 0}), Error::ApplicationNotRunning);
    // With no instance left this still succeeds. The other application's id begins with the same
    // letters and it must keep running.
    EXPECT_EQ(callInt("TerminateAll", {QString("org.example.app"), 5}), 0);
    EXPECT_EQ(callInt("State", {QString("org.example.app2")}), 0);
    EXPECT_TRUE(alive(other.value("pid").toInt()));
}

TEST_F(RuntimeControllerTest, TerminateAllLeavesAnApplicationWithALongerIdRunning)
{
    app("org.example.app", {}, false, false);
    app("org.example.app2");
    startHarness();
    const QJsonObject first = start("org.example.app");
    // Start reason 4 is the debug start, which is expected to write an adjustment of -100; the
    // start above uses the default reason and gets 0.
    const QJsonObject app2 = start("org.example.app2", 4);
    ASSERT_EQ(first.value("code").toInt(), 0);
    ASSERT_EQ(app2.value("code").toInt(), 0);
    // Only a debug start protects the process from the OOM killer.
    const auto adjustment = [&](const QJsonObject &started) {
        return root.read("proc/" + std::to_string(started.value("pid").toInt()) + "/oom_score_adj");
    };
    // Each child writes its own adjustment before it executes, after its start was reported.
    EXPECT_TRUE(TestSupport::waitFor([&] { return adjustment(app2) == "-100"; }, std::chrono::seconds(5)));
    EXPECT_TRUE(TestSupport::waitFor([&] { return adjustment(first) == "0"; }, std::chrono::seconds(5)))
        << adjustment(first);
    call("WaitForNotRunning", {QString("org.example.app")});

    EXPECT_EQ(callInt("TerminateAll", {QString("org.example.app"), 5}), 0);
    const QJsonObject ended = waitForEvent("applicationTerminated", first.value("id").toString());
    EXPECT_EQ(ended.value("reason").toInt(), 5);
    // This application does not ignore SIGTERM, so it ends by that signal before the kill time-out
    // of 200 ms matters.
    EXPECT_EQ(ended.value("status").toInt(), SIGTERM);
    waitForEvent("notRunning", "org.example.app", "app");
    EXPECT_EQ(callInt("State", {QString("org.example.app2")}), 0);
    // Terminating one named application that is not running is an error, unlike terminating all of
    // its instances when there are none.
    EXPECT_EQ(callInt("Terminate", {QString("org.example.app"), 5}), Error::ApplicationNotRunning);

    // The harness's end kills what still runs.
    const pid_t survivor = app2.value("pid").toInt();
    harness->stop(SIGTERM);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(survivor); }, std::chrono::seconds(5))) << readAll(harnessLog);
}

TEST_F(RuntimeControllerTest, TaskGetsAListeningSocketItsOwnCGroupAndNoDescriptorStaysBehind)
{
    app("org.example.app", {}, true);
    startHarness();
    const QString taskId = "org.example.app.task_sync";
    const QStringList arguments{"lw-test-app", QString::fromStdString(records.string())};
    // The last argument asks for a socket. The task starts although its application is not
    // running.
    ASSERT_EQ(callInt("StartTask", {taskId, arguments, true}), 0) << readAll(events) << readAll(harnessLog);
    const QJsonObject started = waitForEvent("taskStarted", taskId);
    EXPECT_EQ(started.value("startReason").toInt(), 2);
    const pid_t pid = started.value("pid").toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(call("ProcessIdForPid", {int(pid)}).arguments().value(0).toString(), taskId);

    const auto recorded = record(pid);
    const auto count = [&](const std::string &line) { return std::count(recorded.begin(), recorded.end(), line); };
    EXPECT_EQ(count("env:QT_QPA_PLATFORM=minimal"), 1);
    // The task's id is what follows "task_" in the full id.
    EXPECT_EQ(count("env:TALVOR_TASK_ID=sync"), 1);
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [](const std::string &l) { return l.rfind("env:TALVOR_APP_ID=", 0) == 0; }),
              1);
    EXPECT_EQ(count("env:TALVOR_APP_ID=org.example.app"), 1);
    const std::string socketPath = root("/run/user/applications/org.example.app/sync.socket").string();
    EXPECT_EQ(count("taskfd:1:" + socketPath), 1);

    // The inherited descriptor is the listening socket, and the harness holds no copy of it.
    const auto fdEntry = std::find_if(recorded.begin(), recorded.end(),
                                      [](const std::string &l) { return l.rfind("env:TALVOR_TASK_FD=", 0) == 0; });
    ASSERT_NE(fdEntry, recorded.end());
    const std::string fd = fdEntry->substr(std::string("env:TALVOR_TASK_FD=").size());
    // The program lists its open descriptors as number and link target. The entry with the
    // announced number has to be a socket, and its target contains the socket's inode number,
    // which identifies it in other processes too.
    const auto socketEntry = std::find_if(recorded.begin(), recorded.end(), [&](const std::string &l) {
        return l.rfind("fd:" + fd + ":socket:", 0) == 0;
    });
    ASSERT_NE(socketEntry, recorded.end());
    const std::string socketTarget = socketEntry->substr(("fd:" + fd + ":").size());
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(harness->pid()) + "/fd")) {
        // A descriptor can vanish between listing and reading it. With an error code the result is
        // then an empty path, not an exception, and an empty path differs from the target.
        std::error_code error;
        EXPECT_NE(fs::read_symlink(entry.path(), error).string(), socketTarget);
    }

    const auto runs = RuntimeRoot::firejailRuns(firejailRecord);
    ASSERT_EQ(runs.size(), 1u);
    const auto &argv = runs.front();
    // The sandbox has to be told the number as well, or the descriptor would not survive the way
    // through firejail.
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--keep-fd=" + fd), 1);
    const auto separator = std::find(argv.begin(), argv.end(), "--");
    ASSERT_NE(separator, argv.end());
    EXPECT_EQ(*(separator + 1), "/usr/bin/lw-test-app");
    for (const std::string &controller : Controllers)
        EXPECT_EQ(procs(controller, "org.example.app/task_sync"), std::to_string(pid)) << controller;

    // Running already: nothing more starts.
    EXPECT_EQ(callInt("StartTask", {taskId, arguments, true}), 0);
    EXPECT_EQ(RuntimeRoot::firejailRuns(firejailRecord).size(), 1u);

    // A path that does not fit a socket address is refused rather than cut.
    const QString longTask = "org.example.app.task_" + QString(120, QLatin1Char('x'));
    EXPECT_EQ(callInt("StartTask", {longTask, arguments, true}), Error::ProcessStartFailed);
    EXPECT_EQ(waitForEvent("taskFailed", longTask).value("message").toString(), "Failed to create client IPC socket");
    EXPECT_EQ(RuntimeRoot::firejailRuns(firejailRecord).size(), 1u);

    // A cgroup that cannot be made after the fork: the child never executes and nobody tracks it.
    root.write(fs::relative(root.cgroup("memory", userPath, "org.example.app/task_broken"), root.path()), "");
    const QString broken = "org.example.app.task_broken";
    EXPECT_EQ(callInt("StartTask", {broken, arguments, false}), Error::ProcessStartFailed);
    EXPECT_EQ(waitForEvent("taskFailed", broken).value("message").toString(), "Failed to setup child process");
    EXPECT_EQ(callInt("State", {broken}), 5);
    EXPECT_EQ(RuntimeRoot::firejailRuns(firejailRecord).size(), 1u);

    // The kernel empties a cgroup whose processes are gone; the task's end then removes its folder.
    for (const std::string &controller : Controllers)
        fs::remove(root.cgroup(controller, userPath, "org.example.app/task_sync/cgroup.procs"));
    EXPECT_EQ(callInt("TerminateTask", {taskId, 0}), 0);
    const QJsonObject ended = waitForEvent("taskTerminated", taskId);
    EXPECT_EQ(ended.value("status").toInt(), SIGTERM);
    EXPECT_EQ(ended.value("pid").toInt(), pid);
    for (const std::string &controller : Controllers)
        EXPECT_FALSE(fs::exists(root.cgroup(controller, userPath, "org.example.app/task_sync"))) << controller;
    EXPECT_EQ(callInt("State", {taskId}), 5);

    // The harness's end kills a task as it kills applications.
    ASSERT_EQ(callInt("StartTask", {QString("org.example.app.task_other"), arguments, false}), 0);
    const pid_t other = waitForEvent("taskStarted", "org.example.app.task_other").value("pid").toInt();
    const auto otherRecord = record(other);
    // This task asked for no socket and must not be told of a descriptor.
    EXPECT_EQ(std::count_if(otherRecord.begin(), otherRecord.end(),
                            [](const std::string &l) { return l.rfind("env:TALVOR_TASK_FD=", 0) == 0; }),
              0);
    harness->stop(SIGTERM);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(other); }, std::chrono::seconds(5))) << readAll(harnessLog);
}

TEST_F(RuntimeControllerTest, ChildrenGetNoneOfTheRuntimeManagersDescriptorsOrPerLaunchVariables)
{
    app("org.example.app");
    app("org.example.tasks", {}, true);
    // The runtime manager runs with a pipe and a file open without close-on-exec, and with the
    // variables of some launch of its own.
    int pipeFds[2];
    // Plain pipe() and open() leave close-on-exec off, so the harness inherits all three
    // descriptors. They stand for what a runtime manager may hold without knowing it.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const fs::path plantedFile = root.write("planted", "");
    const int file = ::open(plantedFile.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    const auto targets = [](pid_t pid) {
        std::vector<std::string> result;
        for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code error;
            result.push_back(fs::read_symlink(entry.path(), error).string());
        }
        return result;
    };
    // Both ends of a pipe have the same link target, so this set has two entries for three
    // descriptors.
    const std::set<std::string> planted{fs::read_symlink("/proc/self/fd/" + std::to_string(pipeFds[0])).string(),
                                        plantedFile.string()};
    // The stray TALVOR_TASK_FD carries the number of a file that is really open in the harness, so
    // a child that inherited both would look like a task with a valid descriptor.
    harnessEnvironment = {"TALVOR_TASK_FD=" + std::to_string(file), "TALVOR_TASK_ID=stray", "TALVOR_PACKAGE_NAME=stray",
                          "TALVOR_APP_INSTANCE_ID=stray"};
    startHarness();
    // Closed only now, since the harness had to inherit them when it was started.
    for (const int fd : {pipeFds[0], pipeFds[1], file})
        ::close(fd);
    const auto plantedIn = [&](pid_t pid) {
        const auto held = targets(pid);
        return std::count_if(held.begin(), held.end(), [&](const std::string &t) { return planted.contains(t); });
    };
    // Two pipe ends and one file make 3. Without this check a harness that never got the
    // descriptors would let the test pass for the wrong reason.
    ASSERT_EQ(plantedIn(harness->pid()), 3) << "the harness does not hold what the test planted";

    const pid_t application = start("org.example.app").value("pid").toInt();
    const QStringList arguments{"lw-test-app", QString::fromStdString(records.string())};
    ASSERT_EQ(callInt("StartTask", {QString("org.example.tasks.task_sync"), arguments, true}), 0);
    const pid_t withSocket = waitForEvent("taskStarted", "org.example.tasks.task_sync").value("pid").toInt();
    ASSERT_EQ(callInt("StartTask", {QString("org.example.tasks.task_plain"), arguments, false}), 0);
    const pid_t plain = waitForEvent("taskStarted", "org.example.tasks.task_plain").value("pid").toInt();

    // Each variable once with the launch's value ("*": any), or not at all ("").
    const struct {
        pid_t pid;
        std::map<std::string, std::string> expected;
    } children[] = {
        {application,
         {{"TALVOR_APP_INSTANCE_ID", "org.example.app"},
          {"TALVOR_PACKAGE_NAME", "org.example.app"},
          {"TALVOR_TASK_ID", ""},
          {"TALVOR_TASK_FD", ""}}},
        {withSocket,
         {{"TALVOR_TASK_ID", "sync"},
          {"TALVOR_TASK_FD", "*"},
          {"TALVOR_APP_INSTANCE_ID", ""},
          {"TALVOR_PACKAGE_NAME", ""}}},
        {plain,
         {{"TALVOR_TASK_ID", "plain"},
          {"TALVOR_TASK_FD", ""},
          {"TALVOR_APP_INSTANCE_ID", ""},
          {"TALVOR_PACKAGE_NAME", ""}}},
    };
    for (const auto &child : children) {
        ASSERT_GT(child.pid, 0);
        SCOPED_TRACE(child.pid);
        // Waits for the program's record, so that the descriptors and the environment read below
        // belong to the executed program and not to the child before its exec.
        record(child.pid);
        EXPECT_EQ(plantedIn(child.pid), 0) << testing::PrintToString(targets(child.pid));
        // Keeps duplicates, so that a variable handed over twice shows up as a count of 2.
        std::multimap<std::string, std::string> environment;
        const std::string text = readAll("/proc/" + std::to_string(child.pid) + "/environ");
        // Entries in environ end with a zero byte each. The search stops at the last one, and an
        // entry is split at its first equals sign because the value may contain more.
        for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
            const std::string entry = text.substr(at, end - at);
            const auto equals = entry.find('=');
            environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
        for (const auto &[name, value] : child.expected) {
            SCOPED_TRACE(name);
            if (value.empty()) {
                EXPECT_EQ(environment.count(name), 0u);
                continue;
            }
            ASSERT_EQ(environment.count(name), 1u);
            if (value != "*") {
                EXPECT_EQ(environment.find(name)->second, value);
            }
        }
    }
    // The socket a task is handed is still there under the number it is told.
    const std::string text = readAll("/proc/" + std::to_string(withSocket) + "/environ");
    const auto fdAt = text.find("TALVOR_TASK_FD=");
    ASSERT_NE(fdAt, std::string::npos);
    // 15 is the length of "TALVOR_TASK_FD=". For an entry "TALVOR_TASK_FD=7" at position 0 the
    // zero byte is at 16, which leaves 16 - 0 - 15 = 1 character, the "7".
    const std::string fd = text.substr(fdAt + 15, text.find('\0', fdAt) - fdAt - 15);
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(withSocket) + "/fd/" + fd, error).string().rfind("socket:", 0),
              0u);
}

TEST_F(RuntimeControllerTest, ResourceStatesLandAfterTheirDelaysAndAHiddenClientRunsForANotification)
{
    // The application ignores SIGTERM and the kill time-out below is a minute, so its folder can
    // still be examined after it has been told to end.
    app("org.example.app", "--ignore-term");
    resourceState("active", "[Backend settings]\ncgroup1.cpu.shares=1024\n");
    resourceState("inactive",
                  "ApplyWithDelay=400\n[Backend settings]\ncgroup1.cpu.shares=512\ncgroup1.freezer.state=THAWED\n");
    resourceState("hidden", "ApplyWithDelay=100\n[Backend settings]\ncgroup1.freezer.state=FROZEN\n"
                            "cgroup1.memory.soft_limit_in_bytes=1\n");
    resourceState("background", "[Backend settings]\ncgroup1.cpu.shares=64\n");
    root.write("etc/launchwright/oom.cfg", "NotificationUnfreezeMsec=300\n");
    startHarness("{}", 60000);
    const QJsonObject started = start("org.example.app");
    ASSERT_EQ(started.value("code").toInt(), 0);
    const QString id = "org.example.app";
    const std::string dir = "org.example.app/app/";

    // The three numbers are the active, inactive and hidden windows. "active" has no delay, so its
    // shares arrive promptly.
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 1, 0, 0}), 0);
    ASSERT_TRUE(cgroupFileBecomes("cpu", dir + "cpu.shares", "1024"));

    // A later state cancels the pending one: hidden's shorter delay never writes.
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 0, 1}), 0);
    // Hidden would be applied after 100 ms and inactive after 400 ms. Once 512 is in the file, the
    // earlier time has long passed.
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 1, 0}), 0);
    ASSERT_TRUE(cgroupFileBecomes("cpu", dir + "cpu.shares", "512"));
    // This file is named in the hidden state alone, so it would exist if the cancelled state had
    // been written.
    EXPECT_FALSE(fs::exists(root.cgroup("memory", userPath, dir + "memory.soft_limit_in_bytes")));

    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 0, 1}), 0);
    ASSERT_TRUE(cgroupFileBecomes("freezer", dir + "freezer.state", "FROZEN"));
    // Thaws the frozen client for a notification. The change is there when the call returns, and
    // after the configured 300 ms the client is frozen again.
    call("LetClientRun", {id, 0});
    EXPECT_EQ(cgroupFile("freezer", dir + "freezer.state"), "THAWED");
    EXPECT_TRUE(cgroupFileBecomes("freezer", dir + "freezer.state", "FROZEN"));
    // The kind 1 has no usable time in this configuration, which the harness reports in its log.
    call("LetClientRun", {id, 1});
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return readAll(harnessLog).find("Notification unfreeze timeout is invalid!") != std::string::npos; },
        std::chrono::seconds(5)));

    // A task's cgroup starts from the background settings; tasks get no window-driven states.
    ASSERT_EQ(callInt("StartTask", {QString("org.example.app.task_sync"),
                                    QStringList{"lw-test-app", QString::fromStdString(records.string())}, false}),
              0);
    EXPECT_EQ(cgroupFile("cpu", "org.example.app/task_sync/cpu.shares"), "64");

    // A hidden application is let run before its SIGTERM.
    ASSERT_EQ(callInt("Terminate", {id, 5}), 0);
    EXPECT_EQ(cgroupFile("freezer", dir + "freezer.state"), "THAWED");

    // The harness's end writes "inactive" into the task's folder too.
    harness->stop(SIGTERM);
    // The background settings the task started with do not mention the freezer, so a value in this
    // file can only come from the inactive state.
    EXPECT_EQ(cgroupFile("freezer", "org.example.app/task_sync/freezer.state"), "THAWED") << readAll(harnessLog);
}

TEST_F(RuntimeControllerTest, MediaInUseKeepsAHiddenApplicationInactive)
{
    // Several instances are allowed, so the instance's id differs from the application's. The
    // media question below is asked by the application's id and the state by the instance's.
    app("org.example.media", {}, false, false);
    root.write("opt/app/org.example.media/current/manifest.json", R"({"keepMediaActiveInBackground": true})");
    // Takes its bus name before the harness starts.
    StandIn ohm("ohm-standin", systemAddress(), "org.freedesktop.ohm");
    startHarness();
    const QJsonObject started = start("org.example.media");
    ASSERT_EQ(started.value("code").toInt(), 0);
    const QString id = started.value("id").toString();
    const int pid = started.value("pid").toInt();

    // Qt must know the structure and its list before it can put them into a D-Bus message.
    qDBusRegisterMetaType<ResourceUsage>();
    qDBusRegisterMetaType<QVector<ResourceUsage>>();
    const auto notify = [&](const QVector<ResourceUsage> &facts) {
        QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.ohm", "/ru/talvoros/PrivacyViolation",
                                                              "ru.zyl.Talvor.StandIn.OhmControl", "notify");
        message.setArguments({QVariant::fromValue(facts)});
        const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, 5000);
        // A failed assertion here leaves only the lambda, not the test.
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    };
    const auto usesMedia = [&](const QString &application) {
        return call("IsUsingMultimedia", {application}).arguments().value(0).toBool();
    };

    // The instance is found from its pid; an unknown pid counts for nobody.
    notify({{"audio", "", pid}, {"video", "org.example.other", 0}, {"audio", "", 0x3ffffe}});
    ASSERT_TRUE(TestSupport::waitFor([&] { return usesMedia("org.example.media"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(usesMedia("org.example.other"));
    EXPECT_NE(readAll(harnessLog).find("Could not find appId for given pid:"), std::string::npos);
    // Two hidden windows would make the state hidden, which is 3. While media is in use the
    // application stays inactive, which is 2.
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 0, 2}), 0);
    EXPECT_EQ(callInt("State", {id}), 2);

    // Each notification replaces the last.
    notify({{"audio", "org.example.other", 0}});
    ASSERT_TRUE(TestSupport::waitFor([&] { return !usesMedia("org.example.media"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(usesMedia("org.example.other"));
    // The same window counts as before now give 3, so the difference comes from the media alone.
    ASSERT_EQ(callInt("UpdateWindowStatus", {id, 0, 0, 2}), 0);
    EXPECT_EQ(callInt("State", {id}), 3);
}

TEST_F(RuntimeControllerTest, CriticalMemoryKillsFiveSubprocessesOnePerTickThenTheProcessGroup)
{
    // Six children are one more than the five subprocesses the killer takes before it turns to the
    // application itself. Their adjustment of 900 puts them before the main process.
    app("org.example.app", "--fork --fork --fork --fork --fork --fork --child-oom-adj=900");
    root.write("etc/launchwright/oom.cfg", "CheckIntervalMsec=20\nCheckIntervalMsecLowMem=40\nMinMemoryTermMB=100\n");
    const auto meminfo = [&](int availableKib) {
        // Written under another name and then renamed, because the harness reads this file every
        // few milliseconds and must not catch it half written.
        root.write("proc/meminfo.new", "MemTotal: 1000000 kB\nMemAvailable: " + std::to_string(availableKib) + " kB\n");
        fs::rename(root("/proc/meminfo.new"), root("/proc/meminfo"));
    };
    // Plenty of memory at first, so that nothing is killed while the processes and their entries
    // are prepared.
    meminfo(900000);
    startHarness();
    const QJsonObject started = start("org.example.app");
    ASSERT_EQ(started.value("code").toInt(), 0);
    const pid_t pid = started.value("pid").toInt();
    const std::vector<pid_t> subprocesses = children(record(pid));
    ASSERT_EQ(subprocesses.size(), 6u);
    EXPECT_TRUE(call("MemoryMonitorRunning", {}).arguments().value(0).toBool());

    // The kernel's view for the killer: the process's scores and memory cgroup, its children's own
    // entries, with the adjustment they gave themselves.
    root.write("proc/" + std::to_string(pid) + "/oom_score", "300\n");
    root.write("proc/" + std::to_string(pid) + "/cgroup", "4:memory:" + userPath + "/org.example.app/app\n");
    std::string members = std::to_string(pid) + "\n";
    for (const pid_t child : subprocesses) {
        // Links to the real entries, so each one follows its child, also when that child is
        // killed.
        fs::create_directory_symlink("/proc/" + std::to_string(child), root("/proc/" + std::to_string(child)));
        members += std::to_string(child) + "\n";
        // The children set their adjustment themselves after the fork; without waiting for it the
        // main process could be chosen too early.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return readAll("/proc/" + std::to_string(child) + "/oom_score_adj") == "900\n"; },
            std::chrono::seconds(5)));
    }
    root.write(fs::relative(root.cgroup("memory", userPath, "org.example.app/app/cgroup.procs"), root.path()), members);

    // 51200 kB are 50 MiB, below the configured minimum of 100. This is the last step of the
    // preparation because killing may begin with the next check.
    meminfo(50 * 1024);
    const QJsonObject ended = waitForEvent("applicationTerminated", "org.example.app");
    // Reason 6 tells this end from the reasons the other tests pass in themselves, and SIGKILL
    // shows that the application was not asked to end first.
    EXPECT_EQ(ended.value("reason").toInt(), 6);
    EXPECT_EQ(ended.value("status").toInt(), SIGKILL);
    waitForEvent("processSelectedByOom", "org.example.app");

    const std::string log = readAll(harnessLog);
    // Five single kills, then one message that gives up on subprocesses, then the application
    // once. The sixth child is not killed on its own and goes with the process group.
    EXPECT_EQ(occurrences(log, "Early OOM: killing process"), 5u) << log;
    EXPECT_EQ(occurrences(log, "Already killed 5 subprocesses, giving up!"), 1u);
    EXPECT_EQ(occurrences(log, "Early OOM: killing application"), 1u);
    // Compares the first place of each message, so killing starts with a subprocess.
    EXPECT_LT(log.find("Early OOM: killing process"), log.find("Early OOM: killing application"));
    const auto states = eventList();
    // The test reports no windows at all, so this change to the inactive state does not come from
    // window counts.
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const QJsonObject &e) {
        return e.value("event") == "applicationStateChanged" && e.value("state").toInt() == 2;
    }));
    for (const pid_t child : subprocesses)
        EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(child); }, std::chrono::seconds(5)));
    // Nothing tracked: no polling.
    EXPECT_FALSE(call("MemoryMonitorRunning", {}).arguments().value(0).toBool());
}

TEST(TrackedApplication, WindowCountsGiveTheStateByPolicy)
{
    struct Case {
        int policy;
        int active, inactive, hidden;
        bool media;
        ApplicationState state;
    };
    // The fields are policy, active, inactive, hidden, media and the expected state. Any active
    // window gives 1, and otherwise any inactive one gives 2. Two hidden windows give 2 under
    // policy 0; under policy 1 they give 2 with media and 3 without; under policy 2 media does not
    // help and they give 3. No windows at all mean 4, terminating, except under policy 0. The
    // unlisted policy 7 still yields 3 for a hidden window.
    const Case cases[] = {
        {0, 0, 0, 0, false, 2}, {0, 0, 0, 2, false, 2}, {0, 1, 3, 0, false, 1}, {1, 0, 0, 2, true, 2},
        {1, 0, 0, 2, false, 3}, {1, 0, 0, 0, false, 4}, {1, 0, 2, 1, false, 2}, {2, 0, 0, 2, true, 3},
        {2, 0, 0, 0, true, 4},  {7, 0, 0, 1, false, 3}, {2, 2, 0, 0, false, 1},
    };
    for (const Case &c : cases) {
        // A group that does not exist: terminating it counts as done and arms no SIGKILL.
        Application application(ApplicationInstanceId(QStringLiteral("org.example.app")), 0x3ffffe, {}, {}, nullptr);
        // Media use is passed as a function and not as a value, so it can be asked for at the
        // moment the state is worked out.
        application.updateWindowStatus(
            c.active, c.inactive, c.hidden, c.policy, [&] { return c.media; }, 10);
        EXPECT_EQ(application.state(), c.state)
            << c.policy << " " << c.active << c.inactive << c.hidden << " media " << c.media;
    }
}

TEST(TrackedApplication, RecordsWhenItLeftTheForegroundAndSignalsOnlyChanges)
{
    Application application(ApplicationInstanceId(QStringLiteral("org.example.app")), 0x3ffffe, {}, {}, nullptr);
    int changes = 0;
    QObject::connect(&application, &Process::stateChanged, [&] { ++changes; });
    // Counts as the first change. The application has not been in the foreground yet, so there is
    // no time of leaving it.
    application.setState(2);
    EXPECT_TRUE(application.leftForegroundAt().isNull());
    application.setState(1);
    // Repeats the current state and must send no signal, which keeps the count at 2: one for state
    // 2 and one for state 1.
    application.setState(1);
    EXPECT_EQ(changes, 2);
    application.setState(3);
    const QDateTime left = application.leftForegroundAt();
    EXPECT_FALSE(left.isNull());
    // Moving between two background states keeps the time at which the foreground was left. The
    // choice of the longest in background depends on that.
    application.setState(2);
    EXPECT_EQ(application.leftForegroundAt(), left);
}
