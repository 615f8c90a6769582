// The task manager end to end: lw-harness holds the core with its task manager on private buses, with
// the keep-alive and time-daemon stand-ins, a scratch root with a recording firejail, a real
// user-settings.json and a real runtime directory.
#include "Core/Error.h"
#include "RuntimeBuses.h"
#include "RuntimeTestHelpers.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/runtime/RuntimeRoot.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace Core;
using TestSupport::RuntimeRoot;
using TestSupport::StandIn;

namespace {

// The code starts at -1 because 0 means success; a reply that never got filled in cannot pass for
// one.
struct Reply {
    int code = -1;
    QString message;
};

class TaskManagerTest : public RuntimeBusTest {
protected:
    TaskManagerTest()
    {
        // The process appears to live in these cgroup hierarchies. The loop below then delegates a
        // folder named after the user id for the resource controllers, but not for the systemd
        // hierarchy.
        root.setOwnCGroups({"name=systemd", "cpu,cpuacct", "freezer", "memory"});
        for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
            root.delegate(controller, "/user/" + std::to_string(::getuid()));
        // The installed firejail notes its arguments in this file, which is what runs() reads
        // back.
        root.installFirejail(firejailRecord);
        fs::create_directories(root("/usr/bin"));
        // The desktop entries name the program without a path, so it has to exist under the root's
        // /usr/bin.
        fs::copy_file(LW_TEST_APP, root("/usr/bin/lw-test-app"));
        // Empty files are enough: the tests only check which of these profiles appear on the
        // firejail command line.
        for (const char *permission : {"BaseTask", "Internet", "Secret"})
            root.write(std::string("etc/kestjail/permissions/") + permission + ".permission", "");
        fs::create_directories(records);
        fs::create_directories(root("/run/user"));
        ::chmod(root("/run/user").c_str(), 0700);
    }

    ~TaskManagerTest() override
    {
        if (harness && harness->running())
            harness->stop(SIGTERM);
    }

    /// An application with one task per entry of `tasks` ("name" → "Type=...\n..." lines).
    void app(const std::string &id, const std::map<std::string, std::string> &tasks)
    {
        const std::string exec = "lw-test-app " + records.string();
        std::string text = "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\n";
        // The id is split at its last dot: org.example.app becomes organization "org.example" and
        // application "app".
        const auto dot = id.rfind('.');
        text +=
            "[X-Application]\nOrganizationName=" + id.substr(0, dot) + "\nApplicationName=" + id.substr(dot + 1) + "\n";
        // Each entry becomes its own section, and the task is later addressed as the application
        // id followed by ".task_" and the name.
        for (const auto &[name, lines] : tasks)
            text += "[X-Task " + name + "]\n" + lines + "\n";
        root.write("usr/share/applications/" + id + ".desktop", text);
        root.write("opt/app/" + id + "/current/manifest.json", "{}");
    }

    void startStandIns()
    {
        helper =
            std::make_unique<StandIn>("launchwright-helper-standin", systemAddress(), "ru.zyl.Launchwright.Helper");
        kestjail = std::make_unique<StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1");
        keepalive = std::make_unique<StandIn>("keepalive-standin", systemAddress(), "ru.zyl.KeepAlive");
        timed = std::make_unique<StandIn>("timed-standin", sessionAddress(), "ru.zyl.Timed");
    }

    /// `workerMaxTime` in seconds, a fraction allowed.
    void startHarness(const std::string &workerMaxTime = "900")
    {
        // With env -i the harness sees only the variables listed here, so nothing from the
        // developer's session leaks in. Data, configuration and runtime directories all point into
        // the scratch root, and both output streams go to one log that failure messages print.
        harness = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{
                "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + root("/home").string(),
                "LAUNCHWRIGHT_ROOTFS=" + root.path().string(), "XDG_DATA_DIRS=" + root("/usr/share").string(),
                "XDG_DATA_HOME=" + root("/home/.local/share").string(), "XDG_CONFIG_HOME=" + configHome.string(),
                "XDG_RUNTIME_DIR=" + root("/run/user").string(), "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress(),
                "DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress(),
                "LAUNCHWRIGHT_WORKER_MAX_TIME=" + workerMaxTime, LW_HARNESS, events.string()},
            TestSupport::ProcessOptions{}, harnessLog.string(), harnessLog.string());
        // The tests call the harness right after this, and a call before its bus name is
        // registered would fail.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("ru.zyl.Launchwright").value();
        })) << readAll(harnessLog);
    }

    void restartHarness()
    {
        harness->stop(SIGTERM);
        startHarness();
    }

    // Sends the request as an application would: by default unprivileged and in the name of
    // org.example.app. Tests about callers change the last two arguments.
    Reply startTask(const QString &taskId, const QJsonObject &hints = {}, bool privileged = false,
                    const QString &processId = "org.example.app")
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall("lw.Harness", "/Tasks", "lw.Harness.Tasks", "StartBackgroundTask");
        // The hints cross the bus as JSON text, so numbers and nested objects arrive in the form
        // JSON gives them.
        message.setArguments(
            {taskId, QStringList(), QString::fromUtf8(QJsonDocument(hints).toJson()), privileged, processId});
        return reply(QDBusConnection::sessionBus().call(message, QDBus::Block, 5000));
    }

    Reply stopTask(const QString &taskId, bool mustDisable)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall("lw.Harness", "/Tasks", "lw.Harness.Tasks", "StopBackgroundTask");
        message.setArguments({taskId, mustDisable, true, QString()});
        return reply(QDBusConnection::sessionBus().call(message, QDBus::Block, 5000));
    }

    static Reply reply(const QDBusMessage &answer)
    {
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        // The harness answers with a code and a message. A reply without arguments yields -1,
        // which matches no success.
        return {answer.arguments().value(0, -1).toInt(), answer.arguments().value(1).toString()};
    }

    // Reads the whole event file anew on each call, one JSON object per line. A line that is only
    // half written does not parse, gives an empty object and is passed over until a later read. An
    // empty id matches the events of every task.
    std::vector<QJsonObject> eventsNamed(const QString &name, const QString &id = {}) const
    {
        std::vector<QJsonObject> result;
        std::istringstream text(readAll(events));
        for (std::string line; std::getline(text, line);) {
            const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (event.value("event").toString() == name && (id.isEmpty() || event.value("id").toString() == id))
                result.push_back(event);
        }
        return result;
    }

    /// Waits until `count` events of that name (and task) are written; returns the last one.
    QJsonObject waitForEvents(const QString &name, const QString &id, std::size_t count = 1)
    {
        // The count runs from the start of the test, not from this call: to wait for a second
        // start, ask for 2.
        const bool ok = TestSupport::waitFor([&] { return eventsNamed(name, id).size() >= count; });
        EXPECT_TRUE(ok) << "no " << name.toStdString() << " " << id.toStdString() << "\n"
                        << readAll(events) << readAll(harnessLog);
        const auto all = eventsNamed(name, id);
        // Picks the event at position count even if more have arrived. After a timeout the failure
        // is already recorded, and the empty object lets the caller carry on.
        return all.size() >= count ? all[count - 1] : QJsonObject();
    }

    /// Waits until the stand-in recorded a call of `member` whose arguments after the activity name
    /// are `arguments`; returns that call's activity name.
    std::string waitForKeepalive(const std::string &member, const json::array &arguments = {})
    {
        // The empty string doubles as "not found", so the result of the wait itself is not needed.
        std::string activity;
        TestSupport::waitFor([&] {
            for (const json::object &record : recorded(*keepalive, member)) {
                const json::array &args = record.at("args").as_array();
                // The first argument is the activity name chosen by the caller, so it is cut off
                // before comparing and returned instead.
                if (json::array(args.begin() + 1, args.end()) == arguments) {
                    activity = std::string(args.at(0).as_string());
                    return true;
                }
            }
            return false;
        });
        EXPECT_FALSE(activity.empty()) << member << " " << json::serialize(arguments) << " not recorded\n"
                                       << keepalive->log() << readAll(harnessLog);
        return activity;
    }

    // A single look without waiting; callers wrap it in waitFor. It matches by activity, which
    // ties a Stop to the Run of the same holder.
    static bool keepaliveCalled(const StandIn &standIn, const std::string &member, const std::string &activity)
    {
        for (const json::object &record : recorded(standIn, member)) {
            if (record.at("args").as_array().at(0).as_string() == activity)
                return true;
        }
        return false;
    }

    // Releases the activities waiting at this moment. A test must first see the Wait call
    // recorded, or there may be nothing to wake.
    void wakeWaitingActivities()
    {
        const QDBusMessage answer = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
            "ru.zyl.KeepAlive", "/ru/zyl/KeepAlive", "ru.zyl.KeepAlive.StandIn.Control", "WakeWaiting"));
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    }

    /// The firejail argument lists, one per task process started.
    std::vector<std::vector<std::string>> runs() const { return RuntimeRoot::firejailRuns(firejailRecord); }

    /// The child runs firejail after the start is reported: waits for its record.
    std::vector<std::vector<std::string>> waitForRuns(std::size_t count) const
    {
        // The wait ends at count or more, so callers compare the exact size afterwards to notice a
        // surplus process.
        EXPECT_TRUE(TestSupport::waitFor([&] { return runs().size() >= count; })) << readAll(harnessLog);
        return runs();
    }

    // Must stay the first member: the paths below are computed from it, and members are
    // initialized in the order of declaration.
    RuntimeRoot root;
    const fs::path configHome = root.path() / "config";
    const fs::path firejailRecord = root.path() / "firejail.jsonl";
    const fs::path records = root.path() / "records";
    const fs::path events = root.path() / "events.jsonl";
    const fs::path harnessLog = root.path() / "harness.log";
    // Derived from configHome, which the harness gets as XDG_CONFIG_HOME, so this is the file the
    // manager really writes.
    const fs::path userSettings = configHome / "launchwright" / "user-settings.json";
    std::unique_ptr<StandIn> helper;
    std::unique_ptr<StandIn> kestjail;
    std::unique_ptr<StandIn> keepalive;
    std::unique_ptr<StandIn> timed;
    std::unique_ptr<TestSupport::Process> harness;
};

} // namespace

// Follows a delayed worker through its whole life and tells the activity that waits for the start
// from the one held while the task runs.
TEST_F(TaskManagerTest, DelayedWorkerStartsAtTheWakeUpAndHoldsTheDeviceAwakeUntilItEnds)
{
    // The periodic task is there only for the last check, where a delay is given to a type that
    // does not take one.
    app("org.example.app", {{"sync", "Type=worker"}, {"poll", "Type=periodic"}});
    startStandIns();
    startHarness();

    // A delay of ten minutes: nothing but the platform's wake-up can start the task within the test.
    ASSERT_EQ(startTask("org.example.app.task_sync", {{"StartDelay", 600}, {"RunningTime", 1}}).code, 0);
    // Proves that the wait is registered before it is woken, and keeps its activity name for the
    // comparison below.
    const std::string timer = waitForKeepalive("Wait", {600, 601});
    EXPECT_TRUE(eventsNamed("taskStarted").empty());
    wakeWaitingActivities();
    const QJsonObject started = waitForEvents("taskStarted", "org.example.app.task_sync");
    EXPECT_EQ(started.value("startReason").toInt(), 0);
    const std::string holder = waitForKeepalive("Run");
    // The run is held under an activity of its own, not the timer's, so ending one does not touch
    // the other.
    EXPECT_NE(holder, timer);

    // The running time ends the worker; the device may sleep again.
    const QJsonObject ended = waitForEvents("taskTerminated", "org.example.app.task_sync");
    // Nobody stops the task; the running time of one second ends it, reported as reason 0.
    EXPECT_EQ(ended.value("reason").toInt(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return keepaliveCalled(*keepalive, "Stop", holder); }))
        << readAll(harnessLog);

    // The short delay of the specification's example asks the platform for a window of one second.
    ASSERT_EQ(startTask("org.example.app.task_sync", {{"StartDelay", 2}, {"RunningTime", 1}}).code, 0);
    waitForKeepalive("Wait", {2, 3});
    // No wake-up is forced this time, so the two seconds pass for real. The count is 2 because the
    // first start is still in the event file.
    waitForEvents("taskStarted", "org.example.app.task_sync", 2);

    // The refusal comes from the condition builder and has to reach the caller with its code and
    // text unchanged.
    const Reply misplaced = startTask("org.example.app.task_poll", {{"StartDelay", 2}});
    EXPECT_EQ(misplaced.code, Error::InvalidArgs);
    EXPECT_EQ(misplaced.message, "StartDelay not allowed for this task");
}

TEST_F(TaskManagerTest, PeriodicTaskRunsAtOnceThenWaitsForItsInterval)
{
    app("org.example.app", {{"poll", "Type=periodic"}});
    startStandIns();
    startHarness();

    // One second below the minimum of 900.
    const Reply tooShort = startTask("org.example.app.task_poll", {{"Interval", 899}});
    EXPECT_EQ(tooShort.code, Error::InvalidArgs);
    EXPECT_EQ(tooShort.message, "Minimum interval is 15 minutes");
    // The interval is valid here, so the refusal can only come from the running time, one second
    // over its limit of 60.
    const Reply tooLong = startTask("org.example.app.task_poll", {{"Interval", 900}, {"RunningTime", 61}});
    EXPECT_EQ(tooLong.code, Error::InvalidArgs);
    EXPECT_EQ(tooLong.message, "RunningTime cannot be more than 60 seconds");
    // Neither refused request may have launched a process.
    EXPECT_TRUE(runs().empty());

    ASSERT_EQ(startTask("org.example.app.task_poll", {{"Interval", 900}, {"RunningTime", 1}}).code, 0);
    waitForEvents("taskStarted", "org.example.app.task_poll");
    // After the immediate first run the interval becomes a wake-up window from 900 to 901 seconds.
    waitForKeepalive("Wait", {900, 901});

    // A periodic task stays registered when its process ends, and starts again at the next wake-up.
    waitForEvents("taskTerminated", "org.example.app.task_poll");
    wakeWaitingActivities();
    // The second start follows from the wake-up alone; no new request was made.
    waitForEvents("taskStarted", "org.example.app.task_poll", 2);
}

// Takes one scheduled task from registration through firing, restart and removal. Everything hangs
// on a single daemon event whose cookie is 1.
TEST_F(TaskManagerTest, ScheduledAutostartTaskFiresFromTheTimeDaemonOnlyAndSurvivesARestart)
{
    app("org.example.app", {{"nightly", "Type=scheduled"}});
    startStandIns();
    startHarness();
    const QString taskId = "org.example.app.task_nightly";

    // The request is unprivileged, so the Weight hint is one the caller has no right to. It does
    // not fail the request; it is left out of what gets stored.
    ASSERT_EQ(startTask(taskId, {{"StartTime", "2030-01-02T03:04:05"}, {"Autostart", true}, {"Weight", -900}}).code, 0);
    const auto added = timed->waitForRecords(1);
    const json::object &event = added.at(0).at("args").as_array().at(0).as_object();
    // The eventId attribute is how the manager finds the task again when the daemon calls back.
    EXPECT_EQ(event.at("attributes"),
              (json::object{{"eventId", taskId.toStdString()}, {"APPLICATION", "Launchwright"}}));
    // The daemon takes whole minutes, so the 5 seconds of the start time are dropped.
    EXPECT_EQ(event.at("time"), (json::array{2030, 1, 2, 3, 4}));
    // The action names the manager's own service and object: the daemon starts the task by calling
    // this method.
    const json::object &action = event.at("actions").as_array().at(0).as_object();
    EXPECT_EQ(action.at("service"), "ru.zyl.Launchwright");
    EXPECT_EQ(action.at("path"), "/ru/zyl/Launchwright/Timed");
    EXPECT_EQ(action.at("method"), "EventTriggered");

    // The event's cookie is remembered with the task, without the autostart flag.
    ASSERT_TRUE(TestSupport::waitFor([&] { return readAll(userSettings).find("cookieId") != std::string::npos; }))
        << readAll(harnessLog);
    const QJsonObject stored = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(userSettings)))
                                   .object()["autostartedTasks"]
                                   .toObject()[taskId]
                                   .toObject();
    EXPECT_EQ(stored["conditionData"].toObject()["Schedule"].toObject()["cookieId"].toInt(), 1);
    EXPECT_FALSE(stored["hints"].toObject().contains("Autostart"));
    // What an application may not ask for is not remembered for it either.
    EXPECT_FALSE(stored["hints"].toObject().contains("Weight"));
    // The start time is kept, since the condition is rebuilt from the stored hints after a
    // restart.
    EXPECT_EQ(stored["hints"].toObject()["StartTime"].toString(), "2030-01-02T03:04:05");
    // Registering a scheduled task starts nothing.
    EXPECT_TRUE(eventsNamed("taskStarted").empty());

    // Anyone on the session bus may call the manager's object; only the time daemon starts the task.
    const auto foreign = TestSupport::Process::run(
        {"gdbus", "call", "--address", sessionAddress(), "--dest", "ru.zyl.Launchwright", "--object-path",
         "/ru/zyl/Launchwright/Timed", "--method", "ru.zyl.Launchwright.Timed.EventTriggered",
         "{'eventId': <'" + taskId.toStdString() + "'>}"});
    EXPECT_NE(foreign.exitCode, 0);
    // The error name matters: a wrong path or a missing object would also make the call fail, but
    // for another reason.
    EXPECT_NE(foreign.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << foreign.err;
    EXPECT_TRUE(eventsNamed("taskStarted").empty());

    // The daemon's call fails while the manager has not registered the task (and its object) yet.
    const auto fire = [&] {
        QDBusMessage message =
            QDBusMessage::createMethodCall("ru.zyl.Timed", "/ru/zyl/Timed", "ru.zyl.Timed.StandIn.Control", "fire");
        // The argument is the event's cookie, passed as an unsigned integer to match the D-Bus
        // type.
        message.setArguments({1u});
        QString error;
        const bool ok = TestSupport::waitFor([&] {
            const QDBusMessage answer = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
            error = answer.errorMessage();
            return answer.type() == QDBusMessage::ReplyMessage;
        });
        EXPECT_TRUE(ok) << error.toStdString() << "\n" << timed->log() << readAll(harnessLog);
        return ok;
    };
    ASSERT_TRUE(fire());
    EXPECT_EQ(waitForEvents("taskStarted", taskId).value("startReason").toInt(), 0);

    // Registered again at start-up from the settings, on the same event.
    restartHarness();
    ASSERT_TRUE(fire());
    // The reason differs from the first run: 0 for a task registered by a request, 2 for one
    // brought back from the settings.
    EXPECT_EQ(waitForEvents("taskStarted", taskId, 2).value("startReason").toInt(), 2);
    // Still a single event after the restart, so the stored cookie was used.
    EXPECT_EQ(recorded(*timed, "add_event").size(), 1u);

    // Disabling forgets the task and cancels its event.
    EXPECT_EQ(stopTask(taskId, true).code, 0);
    // The cancel carries the same cookie 1, and the settings file is awaited after it because both
    // happen some time after the stop is answered.
    ASSERT_TRUE(TestSupport::waitFor([&] { return recorded(*timed, "cancel").size() == 1; }));
    EXPECT_EQ(recorded(*timed, "cancel").at(0).at("args"), (json::array{1}));
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return readAll(userSettings).find(taskId.toStdString()) == std::string::npos; }));
}

TEST_F(TaskManagerTest, SessionStartTaskRunsOncePerRuntimeDirectory)
{
    app("org.example.app", {{"boot", "Type=session-start"}});
    startStandIns();
    startHarness();
    const QString taskId = "org.example.app.task_boot";

    // No hints are needed: the type itself brings the run-once condition, which is satisfied in a
    // fresh runtime directory.
    ASSERT_EQ(startTask(taskId).code, 0);
    waitForEvents("taskStarted", taskId);
    waitForRuns(1);
    // The file that keeps the task from running again. It lies below the runtime directory, which
    // a restart of the harness leaves alone.
    EXPECT_TRUE(fs::exists(root("/run/user/applications/org.example.app/boot.launched")));
    // Stops the process without disabling the task; its end is awaited so that the restart begins
    // with nothing running.
    EXPECT_EQ(stopTask(taskId, false).code, 0);
    waitForEvents("taskTerminated", taskId);

    // The start of a registration with all conditions satisfied happens inside the request.
    restartHarness();
    // The request still succeeds. The task is registered but its condition is unsatisfied, so the
    // counts below stay at one.
    ASSERT_EQ(startTask(taskId).code, 0);
    EXPECT_EQ(eventsNamed("taskStarted", taskId).size(), 1u);
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(TaskManagerTest, LimitsCallersAndPrivilegedHints)
{
    // Six tasks against a limit of five, with no configuration file to change the default. Only
    // "e" declares a permission.
    app("org.example.app", {{"a", "Type=periodic"},
                            {"b", "Type=periodic"},
                            {"c", "Type=periodic"},
                            {"d", "Type=periodic"},
                            {"e", "Type=periodic\nPermissions=Internet"},
                            {"f", "Type=periodic"}});
    app("org.other.app", {{"sync", "Type=worker"}});
    // Written by hand because app() always names the test program, while this entry needs one that
    // does not exist.
    root.write("usr/share/applications/org.broken.app.desktop",
               "[Desktop Entry]\nType=Application\nName=broken\nExec=/usr/bin/absent-program\n[X-Application]\n"
               "OrganizationName=org.broken\nApplicationName=app\n[X-Task t]\nType=periodic\n");
    startStandIns();
    startHarness();

    // The caller defaults to org.example.app, so asking for a task of org.other.app is refused
    // before it can start.
    const Reply foreign = startTask("org.other.app.task_sync");
    EXPECT_EQ(foreign.code, Error::AccessDenied);
    EXPECT_EQ(foreign.message, "Cannot start another app's tasks");
    const Reply missing = startTask("org.example.app.task_nope");
    EXPECT_EQ(missing.code, Error::TaskNotFound);
    EXPECT_EQ(missing.message, "No such task: org.example.app.task_nope");
    // A start the runtime controller refuses reaches the caller, not a success.
    const Reply refused = startTask("org.broken.app.task_t", {}, true);
    EXPECT_EQ(refused.code, Error::InvalidArgs);
    EXPECT_TRUE(refused.message.endsWith(" is not executable")) << refused.message.toStdString();

    // An application's own caller cannot widen its sandbox: the declared permissions and "BaseTask".
    ASSERT_EQ(startTask("org.example.app.task_e", {{"Permissions", QJsonArray{"Secret"}}}).code, 0);
    // Looks for the exact firejail argument, so a profile counts only if it comes from the scratch
    // root under its own name.
    const auto hasProfile = [&](const std::vector<std::string> &argv, const std::string &name) {
        return std::find(argv.begin(), argv.end(),
                         "--profile=" + root("/etc/kestjail/permissions/" + name + ".permission").string()) !=
               argv.end();
    };
    // Waits for the first record before runs() is indexed below; the request is answered before
    // firejail has run.
    ASSERT_EQ(waitForRuns(1).size(), 1u);
    EXPECT_FALSE(hasProfile(runs().at(0), "Secret"));
    EXPECT_TRUE(hasProfile(runs().at(0), "Internet"));
    EXPECT_TRUE(hasProfile(runs().at(0), "BaseTask"));

    // The runtime manager's own callers may.
    ASSERT_EQ(startTask("org.example.app.task_a", {{"Permissions", QJsonArray{"Secret"}}}, true).code, 0);
    ASSERT_EQ(waitForRuns(2).size(), 2u);
    EXPECT_TRUE(hasProfile(runs().at(1), "Secret"));
    // For a privileged caller the given permissions replace the default set, so "BaseTask" is gone
    // as well.
    EXPECT_FALSE(hasProfile(runs().at(1), "BaseTask"));

    // A cgroup setting is a file of the task's cgroup folder, never a path.
    const Reply escaping =
        startTask("org.example.app.task_b", {{"CGroups", QJsonObject{{"../../cpu.shares", "1"}}}}, true);
    EXPECT_EQ(escaping.code, Error::InvalidArgs);
    // Still the processes of "e" and "a" only: the refused setting started nothing.
    EXPECT_EQ(runs().size(), 2u);

    // Together with "e" and "a" this makes five registered tasks, exactly the limit.
    for (const char *name : {"b", "c", "d"})
        ASSERT_EQ(startTask(QString("org.example.app.task_") + name).code, 0) << name;
    // The sixth is refused with its own code, and the message names the application because the
    // limit is counted per application.
    const Reply sixth = startTask("org.example.app.task_f");
    EXPECT_EQ(sixth.code, Error::TaskLimitReached);
    EXPECT_EQ(sixth.message, "Maximum number of tasks reached for org.example.app");
    // Replacing a registered task counts it too.
    EXPECT_EQ(startTask("org.example.app.task_a").code, Error::TaskLimitReached);
}

TEST_F(TaskManagerTest, WorkerRunsForTheDefaultTimeAndIsForgottenWhenItEnds)
{
    app("org.example.app", {{"sync", "Type=worker"}});
    startStandIns();
    // A default running time of half a second.
    startHarness("0.5");
    const QString taskId = "org.example.app.task_sync";

    // Without a RunningTime hint the worker falls back to the default, here half a second.
    ASSERT_EQ(startTask(taskId).code, 0);
    waitForEvents("taskStarted", taskId);
    // No stop request was made, so the end comes from the default time, with the same reason 0 as
    // an explicit running time.
    EXPECT_EQ(waitForEvents("taskTerminated", taskId).value("reason").toInt(), 0);

    // Ended workers are forgotten: the next request registers afresh and runs again.
    ASSERT_EQ(startTask(taskId).code, 0);
    // Event counts add up over the test, so the second run is awaited as event 2 and the third as
    // event 3.
    waitForEvents("taskStarted", taskId, 2);
    EXPECT_EQ(stopTask(taskId, true).code, 0);
    waitForEvents("taskTerminated", taskId, 2);
    // Stopping a task that has already ended and been forgotten counts as success, so callers need
    // not check first.
    EXPECT_EQ(stopTask(taskId, true).code, 0);

    // Growing progress below 1 keeps a worker of half a second running for one and a half; 1.0
    // extends nothing.
    ASSERT_EQ(startTask(taskId).code, 0);
    waitForEvents("taskStarted", taskId, 3);
    // The call blocks until the harness has answered, so posts arrive one after another in growing
    // order.
    const auto post = [&](double progress) {
        QDBusMessage message =
            QDBusMessage::createMethodCall("lw.Harness", "/Tasks", "lw.Harness.Tasks", "PostProgress");
        message.setArguments({progress, taskId});
        QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    };
    // The value runs from 0.01 at the start to just under 0.99 at 1.5 seconds; half way, at 750
    // milliseconds, it is 0.50.
    QElapsedTimer elapsed;
    elapsed.start();
    // Progress follows the clock, so it grows with every post and stays below 1 however fast posts go.
    for (qint64 ns = elapsed.nsecsElapsed(); ns < 1500000000; ns = elapsed.nsecsElapsed())
        post(0.01 + 0.98 * double(ns) / 1.5e9);
    // The worker has outlived its half second three times over, yet only the two earlier ends are
    // on record.
    EXPECT_EQ(eventsNamed("taskTerminated", taskId).size(), 2u);
    // With no extension from this post, the time granted last runs out and the third end follows.
    post(1.0);
    waitForEvents("taskTerminated", taskId, 3);
}
