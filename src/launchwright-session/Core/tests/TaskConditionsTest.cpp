// Task start conditions, their watcher and builder, the device-state monitors behind their seams, the
// task limits and the user settings, in this process. The keep-alive and time-daemon pieces run
// against their stand-ins on the suite's private buses.
#include "Core/BatteryStateSource.h"
#include "Core/CGroupController.h"
#include "Core/Condition.h"
#include "Core/ConditionBattery.h"
#include "Core/ConditionBuilder.h"
#include "Core/ConditionIdle.h"
#include "Core/ConditionInternet.h"
#include "Core/ConditionOnce.h"
#include "Core/ConditionWatcher.h"
#include "Core/KeepaliveSwitch.h"
#include "Core/MonitorSingleton.h"
#include "Core/NetworkStateSource.h"
#include "Core/TaskConfig.h"
#include "Core/TimedProxy.h"
#include "Core/TimerInterval.h"
#include "Core/UserSettings.h"
#include "Core/UserSettingsPrivate.h"
#include "Core/WakeupTimer.h"
#include "RuntimeBuses.h"
#include "RuntimeTestHelpers.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace Core;
using TestSupport::ScopedEnv;
using TestSupport::StandIn;
using TestSupport::TempDir;

namespace {

/// A condition whose state the test sets.
class ManualCondition : public Condition {
public:
    // The satisfied state is set in the constructor, so the watcher first meets the condition in
    // its final starting state when the test calls addCondition.
    ManualCondition(const QString &name, ConditionWatcher *watcher, bool satisfied)
        : Condition(name, watcher)
    {
        setSatisfied(satisfied);
    }
    using Condition::setSatisfied;
};

// Builds the registry entry the builder and conditions take: a task of org.example.app with the
// given type. The trailing lists stay empty; a test that needs declared conditions fills them in
// afterwards.
ApplicationRegistry::TaskInfo task(const QString &type, const QString &name = "sync")
{
    return {ApplicationTaskId(ApplicationId("org.example.app"), name), type, "lw-test-app", {}, {}};
}

// A network whose state the test writes straight into the fields. Writing a field tells nobody:
// the test must emit changed() before a monitor can learn of it.
class FakeNetwork : public NetworkStateSource {
public:
    bool isOnline() const override
    {
        // Only this method counts, so the counter gives the number of online reads and ignores
        // bearer reads. It is mutable because the overridden method is const.
        ++reads;
        return online;
    }
    int defaultBearerType() const override { return bearer; }

    bool online = false;
    int bearer = 0;
    mutable int reads = 0;
};

// A battery driven the same way: set the fields, then emit changed(). The defaults, level 50 and
// state 3, stand for a discharging battery that is not low.
class FakeBattery : public BatteryStateSource {
public:
    int level() const override { return currentLevel; }
    int chargingState() const override { return state; }

    int currentLevel = 50;
    int state = 3;
};

using TaskConditionsTest = RuntimeBusTest;

} // namespace

// Follows one watcher through adding, flipping and configuring conditions. The signal counts are
// cumulative, so each step depends on the ones before it.
TEST_F(TaskConditionsTest, WatcherCombinesConditionsAndCollectsTheirData)
{
    ConditionWatcher watcher;
    QSignalSpy allChanged(&watcher, &ConditionWatcher::allSatisfiedChanged);
    QSignalSpy dataChanged(&watcher, &ConditionWatcher::conditionDataChanged);
    // A watcher without conditions is satisfied, which is why a task without any start condition
    // need not wait.
    EXPECT_TRUE(watcher.allSatisfied());

    watcher.addCondition(new ManualCondition("a", &watcher, true));
    // A satisfied condition leaves the combined state true, and the signal reports changes of the
    // combination, not additions.
    EXPECT_EQ(allChanged.count(), 0);
    // The pointer is kept because the test flips and configures this condition later.
    auto *pending = new ManualCondition("b", &watcher, false);
    watcher.addCondition(pending);
    ASSERT_EQ(allChanged.count(), 1);
    EXPECT_FALSE(allChanged.at(0).at(0).toBool());
    // A condition without saved data leaves an empty entry of its name and no signal.
    EXPECT_TRUE(watcher.conditionData().contains("b"));
    // The entry exists but holds an invalid QVariant; contains() and isValid() together tell
    // "known, nothing saved" from "unknown name".
    EXPECT_FALSE(watcher.conditionData().value("b").isValid());
    EXPECT_EQ(dataChanged.count(), 0);

    // Condition "a" is already satisfied, so this single flip turns the whole combination true and
    // causes the second signal.
    pending->setSatisfied(true);
    ASSERT_EQ(allChanged.count(), 2);
    EXPECT_TRUE(allChanged.at(1).at(0).toBool());

    // The same config again still counts as a change; one name is one entry, the last writer wins.
    auto *twin = new ManualCondition("b", &watcher, true);
    watcher.addCondition(twin);
    // Three calls give three signals: two from this condition with equal maps and one from its
    // twin. Both write under "b", so the value left at the end is the twin's 2.
    pending->setConfig({{"k", 1}});
    pending->setConfig({{"k", 1}});
    twin->setConfig({{"k", 2}});
    EXPECT_EQ(dataChanged.count(), 3);
    EXPECT_EQ(watcher.conditionData().value("b").toMap().value("k").toInt(), 2);

    // Saved data reaches a condition added later.
    ConditionWatcher restored;
    // The data is set before the condition exists. addCondition then hands the map stored under
    // "c" to the condition of that name, which is how saved state gets back into a rebuilt task.
    restored.setConditionData({{"c", QVariantMap{{"k", 7}}}});
    auto *c = new ManualCondition("c", &restored, true);
    restored.addCondition(c);
    EXPECT_EQ(c->config().value("k").toInt(), 7);
}

// Runs hints through the builder in two tables, refused and accepted, with many rows sitting right
// at a limit.
TEST_F(TaskConditionsTest, BuilderChecksHintsAgainstTheTaskType)
{
    // Limits are probed one step outside: 899 seconds against 15 * 60 = 900, hour 24, weekday 7,
    // and months 12 and -1, since these lists count from 0. Text that is no number, such as
    // "soon", is refused like an interval that is too short.
    const struct {
        const char *type;
        QVariantMap hints;
        const char *error;
    } cases[] = {
        {"worker", {{"StartDelay", -1}}, "Delay cannot be negative"},
        {"periodic", {{"StartDelay", 2}}, "StartDelay not allowed for this task"},
        {"worker", {{"Interval", 900}, {"StartDelay", 5}}, "Interval not allowed for this task"},
        {"periodic", {{"Interval", 899}}, "Minimum interval is 15 minutes"},
        {"periodic", {{"Interval", "soon"}}, "Minimum interval is 15 minutes"},
        {"worker", {{"Schedule", QVariantMap()}}, "Schedule not allowed for this task"},
        {"scheduled", {{"Schedule", QVariantMap{{"Minutes", QVariantList{0, 10}}}}}, "Task schedule invalid"},
        {"scheduled", {{"Schedule", QVariantMap{{"Hours", QVariantList{24}}}}}, "Task schedule invalid"},
        {"scheduled", {{"Schedule", QVariantMap{{"WeekDays", QVariantList{7}}}}}, "Task schedule invalid"},
        {"scheduled", {{"Schedule", QVariantMap{{"Months", QVariantList{12}}}}}, "Task schedule invalid"},
        {"scheduled", {{"Schedule", QVariantMap{{"Months", QVariantList{-1}}}}}, "Task schedule invalid"},
        {"worker", {{"StartTime", "2030-01-01T00:00:00"}}, "Start time not allowed for this task"},
        {"scheduled", {{"StartTime", "tomorrow"}}, "Invalid start time"},
    };
    for (const auto &c : cases) {
        // A fresh watcher for each row keeps conditions left by one build out of the next.
        ConditionWatcher watcher;
        const Error error = ConditionBuilder::build(&watcher, task(c.type), c.hints);
        EXPECT_EQ(error.code(), Error::InvalidArgs) << c.error;
        EXPECT_EQ(error.message().toStdString(), c.error);
    }

    // The count is the number of conditions built. A delay of 0 builds none. Minutes 0 and 50 pass
    // although 50 is ten minutes before the next full hour, while 0 and 10 are refused above, so
    // the gap across the hour does not count. The list 50, 0, 20 shows that order does not matter.
    const struct {
        const char *type;
        QVariantMap hints;
        QStringList conditions;
        int count;
    } accepted[] = {
        {"worker", {{"StartDelay", 0}}, {}, 0},
        {"periodic", {{"Interval", 900}}, {}, 1},
        {"scheduled", {{"Schedule", QVariantMap{{"Minutes", QVariantList{0, 50}}}}}, {}, 1},
        {"scheduled", {{"Schedule", QVariantMap{{"Minutes", QVariantList{50, 0, 20}}}}}, {}, 1},
        // An unknown word is passed over; an unknown connection type accepts any connection.
        {"worker", {{"Conditions", QStringList{"battery", "internet:", "internet:carrier-pigeon"}}}, {}, 2},
        {"session-start", {}, {"charging"}, 2},
    };
    for (const auto &c : accepted) {
        ConditionWatcher watcher;
        ApplicationRegistry::TaskInfo declared = task(c.type);
        // Conditions can come from the task's declaration as well as from the hints. The
        // session-start row has no hints and still gets two: its own run-once condition and the
        // declared "charging".
        declared.conditions = c.conditions;
        EXPECT_EQ(ConditionBuilder::build(&watcher, declared, c.hints).code(), 0) << c.type;
        // The conditions are found through the QObject tree, which works because the builder makes
        // them children of the watcher.
        EXPECT_EQ(watcher.findChildren<Condition *>().size(), c.count) << c.type;
    }

    // A new interval condition starts out satisfied, so a periodic task runs at once and waits
    // only before the following run.
    ConditionWatcher periodic;
    ASSERT_EQ(ConditionBuilder::build(&periodic, task("periodic"), {{"Interval", 900}}).code(), 0);
    EXPECT_TRUE(periodic.allSatisfied());
}

// Checks the bit word first as a pure function, then the same rule through a condition fed by a
// fake battery.
TEST_F(TaskConditionsTest, BatteryStateWordAndMasks)
{
    constexpr int discharging = 3;
    constexpr int charging = 1;
    constexpr int idleCharging = 2;
    // The rows fit a bit numbered level / 10 with integer division: 19 gives bit 1, 20 gives bit
    // 2. Both 100 and 109 give 10, which is folded into bit 9, while 110 sets nothing. Division
    // truncates towards zero, so -1 still lands in bit 0 and -10 does not. Charging adds 0x400,
    // which alone satisfies the not-low mask even at level 5.
    const struct {
        int level;
        int state;
        int word;
        bool notLow;
        bool isCharging;
    } cases[] = {
        {19, discharging, 1 << 1, false, false}, {20, discharging, 1 << 2, true, false},
        {5, charging, 1 | 0x400, true, true},    {5, idleCharging, 1 | 0x400, true, true},
        {-1, discharging, 1, false, false},      {100, discharging, 1 << 9, true, false},
        {109, discharging, 1 << 9, true, false}, {110, discharging, 0, false, false},
        {-10, discharging, 0, false, false},
    };
    for (const auto &c : cases) {
        const int word = ConditionBattery::stateWord(c.level, c.state);
        EXPECT_EQ(word, c.word) << c.level << " " << c.state;
        EXPECT_EQ(bool(word & ConditionBattery::NotLowMask), c.notLow) << c.level;
        EXPECT_EQ(bool(word & ConditionBattery::ChargingBit), c.isCharging) << c.level;
    }

    // The condition creates its source through the factory, so the test has to catch the pointer
    // there to drive the battery later.
    FakeBattery *battery = nullptr;
    BatteryStateSource::setFactory([&battery] { return battery = new FakeBattery; });
    ConditionWatcher watcher;
    ASSERT_EQ(
        ConditionBuilder::build(&watcher, task("worker"), {{"Conditions", QStringList{"battery-not-low"}}}).code(), 0);
    // The factory refers to a local variable of this test, so it is taken out as soon as the
    // condition has its source.
    BatteryStateSource::setFactory({});
    // Stays null if the builder never asked the factory; the check comes before the first
    // dereference.
    ASSERT_NE(battery, nullptr);
    EXPECT_TRUE(watcher.allSatisfied());
    // Level 15 falls into bit 1, below the not-low range that begins at 20. The new value has no
    // effect until changed() is emitted.
    battery->currentLevel = 15;
    emit battery->changed();
    EXPECT_FALSE(watcher.allSatisfied());
    // The level stays at 15; the charging bit alone makes the condition true again.
    battery->state = charging;
    emit battery->changed();
    EXPECT_TRUE(watcher.allSatisfied());
}

// Covers the bearer mapping and the mask rule as plain functions, then a live monitor on a fake
// network.
TEST_F(TaskConditionsTest, NetworkMonitorMapsBearersAndCoalescesSignals)
{
    // Each pair is a bearer number and the connection type expected for it. Different bearers may
    // share a type, and 13, the highest one tried, falls back to 0 just as bearer 0 does.
    const std::pair<int, int> bearers[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 3},  {5, 3},  {6, 3},
                                           {7, 4}, {8, 2}, {9, 3}, {10, 3}, {11, 3}, {12, 3}, {13, 0}};
    for (const auto &[bearer, type] : bearers)
        EXPECT_EQ(MonitorSingleton::connectionTypeForBearer(bearer), type) << bearer;

    // Type t is bit t - 1 of the mask: mask 3 accepts types 1 and 2 but not 3, and mask 4 accepts
    // type 3. Mask 0 accepts any type, even 0, but nothing is accepted while offline.
    const struct {
        int mask;
        bool online;
        int type;
        bool accepted;
    } accepts[] = {
        {0, false, 2, false}, {0, true, 0, true},  {1, true, 0, false}, {0, true, 4, true}, {7, true, 4, false},
        {1, true, 1, true},   {2, true, 1, false}, {3, true, 2, true},  {4, true, 3, true}, {3, true, 3, false},
    };
    for (const auto &c : accepts)
        EXPECT_EQ(ConditionInternet::accepts(c.mask, c.online, c.type), c.accepted) << c.mask << " " << c.type;

    // The monitor gets its source handed in, and the test keeps the pointer to change it and to
    // count the reads.
    auto *network = new FakeNetwork;
    MonitorSingleton monitor(network);
    QSignalSpy changed(&monitor, &MonitorSingleton::stateChanged);
    // No event has been processed yet, so the update queued at construction is still pending. The
    // network goes online before it runs, and that first read already sees the new state.
    EXPECT_FALSE(monitor.isOnline());
    network->online = true;
    network->bearer = 2;
    emit network->changed();
    emit network->changed();
    emit network->changed();
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }));
    // One more pass lets any further queued update run, so a second read would show up in the
    // count below.
    QCoreApplication::processEvents();
    // The construction's update and the burst of three share one read.
    EXPECT_EQ(network->reads, 1);
    EXPECT_EQ(monitor.connectionType(), MonitorSingleton::Wifi);

    // After a finished update the next change schedules a new one. The device stays online here,
    // so the changed connection type alone is enough for the signal.
    network->bearer = 1;
    emit network->changed();
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 2; }));
    EXPECT_TRUE(monitor.isOnline());
    EXPECT_EQ(monitor.connectionType(), MonitorSingleton::Ethernet);
}

// A sentinel file in the runtime directory carries the "already ran" state from one condition
// object to the next.
TEST_F(TaskConditionsTest, SessionStartRunsOncePerRuntimeDirectory)
{
    // The runtime directory gets mode 0700, as the XDG base directory specification demands, and
    // lives only as long as the test.
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    // The path is made of the application id and the task name, so each task has its own sentinel.
    const auto sentinel = runtime / "applications/org.example.app/boot.launched";
    {
        // The scope destroys the first watcher and its condition; whatever the second one knows
        // must come from the disk.
        ConditionWatcher watcher;
        auto *once = new ConditionOnce(task("session-start", "boot"), &watcher);
        watcher.addCondition(once);
        EXPECT_TRUE(watcher.allSatisfied());
        // Triggering spends the condition: it turns unsatisfied at once and the sentinel is there.
        watcher.taskWasTriggered();
        EXPECT_FALSE(watcher.allSatisfied());
        EXPECT_TRUE(fs::exists(sentinel));
    }
    // The new condition finds the sentinel and is unsatisfied from the start, without a trigger of
    // its own.
    ConditionWatcher again;
    again.addCondition(new ConditionOnce(task("session-start", "boot"), &again));
    EXPECT_FALSE(again.allSatisfied());
}

TEST_F(TaskConditionsTest, TaskLimitFromTheConfigurationFile)
{
    TempDir root;
    ScopedEnv env("LAUNCHWRIGHT_ROOTFS", root.path().string());
    const fs::path file = root / "etc/launchwright/tasks.cfg";
    // Without a file the limit is 5.
    EXPECT_EQ(TaskConfig().maxTasksPerApp(), 5);
    // A negative number passes through unchanged, a file without the key keeps the default 5, and
    // a value that is no number becomes 0 rather than the default.
    const std::pair<const char *, int> cases[] = {
        {"MaxTasksPerApp=-1\n", -1}, {"Other=1\n", 5}, {"MaxTasksPerApp=many\n", 0}, {"MaxTasksPerApp=2\n", 2}};
    for (const auto &[text, limit] : cases) {
        fs::create_directories(file.parent_path());
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        // Closing flushes the text to disk before the new TaskConfig reads it.
        out.close();
        EXPECT_EQ(TaskConfig().maxTasksPerApp(), limit) << text;
    }
    EXPECT_EQ(timerIntervalMs(61), 61000);
    // 3,000,000 seconds are 3,000,000,000 milliseconds, more than an int holds, so the result is
    // capped at the largest int instead of wrapping to a negative interval.
    EXPECT_EQ(timerIntervalMs(3'000'000), std::numeric_limits<int>::max());
}

TEST_F(TaskConditionsTest, UserSettingsWriteOnceKeepOtherMembersAndRoundTripHints)
{
    TempDir config;
    // The variable must be set before filePath() is asked, or the path would lie outside the
    // scratch directory.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const QString path = UserSettingsPrivate::filePath();
    // A missing file reads as empty text, so searches in it give -1 and need no separate check.
    const auto fileText = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        // Removing a task that was never stored changes nothing, so even after an event pass no
        // file may appear.
        UserSettings settings;
        settings.removeAutostartedTask("org.example.app.task_none");
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(path));
    }
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    {
        // The scope closes the file, and so flushes it, before UserSettings reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"other": {"kept": true}})");
    }
    {
        UserSettings settings;
        // Cgroup settings travel in the hints as a custom type inside a QVariant, not as a plain
        // map, so they need their own conversion in both directions.
        CGroupController::Settings cgroups{{"cpu.shares", QByteArray("64")}};
        settings.setAutostartedTask("org.example.app.task_a",
                                    {{"p"}, {"E=1"}, {{"Priority", 3}, {"CGroups", QVariant::fromValue(cgroups)}}, {}});
        settings.setAutostartedTask("org.example.app.task_b",
                                    {{}, {}, {}, {{"Schedule", QVariantMap{{"cookieId", 4}}}}});
        // The setters only schedule the write. Nothing of task_a is on disk until the event loop
        // runs, and by then task_b is part of the data too.
        EXPECT_EQ(fileText().indexOf("task_a"), -1);
        QCoreApplication::processEvents();
        EXPECT_NE(fileText().indexOf("task_b"), -1);
    }
    const QJsonObject written = QJsonDocument::fromJson(fileText()).object();
    EXPECT_TRUE(written["other"].toObject()["kept"].toBool());
    EXPECT_EQ(written["autostartedTasks"]
                  .toObject()["org.example.app.task_a"]
                  .toObject()["hints"]
                  .toObject()["CGroups"]
                  .toObject()["cpu.shares"]
                  .toString(),
              "64");

    // A new object has only the file to go by, so the checks below cover reading as well as
    // writing.
    UserSettings reread;
    const auto tasks = reread.autostartedTasks();
    ASSERT_EQ(tasks.keys(), (QStringList{"org.example.app.task_a", "org.example.app.task_b"}));
    const auto &a = tasks["org.example.app.task_a"];
    EXPECT_EQ(a.params, QStringList{"p"});
    EXPECT_EQ(a.environment, QStringList{"E=1"});
    // JSON knows one number type, so the integer 3 comes back as a double. Code that reads
    // restored hints must convert and not test for int.
    EXPECT_EQ(a.hints.value("Priority").userType(), QMetaType::Double);
    // The CGroups hint is turned back into its own type with byte array values; a plain map would
    // give an empty result here.
    EXPECT_EQ(a.hints.value("CGroups").value<CGroupController::Settings>().value("cpu.shares"), QByteArray("64"));
    EXPECT_EQ(tasks["org.example.app.task_b"].conditionData.value("Schedule").toMap().value("cookieId").toInt(), 4);
}

TEST_F(TaskConditionsTest, WakeupTimerAndKeepaliveGoThroughThePlatformService)
{
    StandIn keepalive("keepalive-standin", systemAddress(), "ru.zyl.KeepAlive");
    // Lists the recorded method names in call order, so a sequence of calls can be compared as a
    // whole.
    const auto members = [&] {
        std::vector<std::string> result;
        for (const json::object &record : keepalive.records())
            result.push_back(std::string(record.at("member").as_string()));
        return result;
    };

    WakeupTimer timer;
    QSignalSpy timeout(&timer, &WakeupTimer::timeout);
    // A start after 600 seconds is asked for as a window from 600 to 601.
    timer.start(600);
    const auto waits = keepalive.waitForRecords(1);
    EXPECT_EQ(waits.at(0).at("member"), "Wait");
    // The first argument is the activity name, which the test does not know in advance, so only
    // the rest is compared.
    EXPECT_EQ(json::array(waits.at(0).at("args").as_array().begin() + 1, waits.at(0).at("args").as_array().end()),
              (json::array{600, 601}));
    const QDBusMessage woken = QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
        "ru.zyl.KeepAlive", "/ru/zyl/KeepAlive", "ru.zyl.KeepAlive.StandIn.Control", "WakeWaiting"));
    ASSERT_EQ(woken.type(), QDBusMessage::ReplyMessage) << woken.errorMessage().toStdString();
    ASSERT_TRUE(spinUntil([&] { return timeout.count() == 1; }));

    // Two holders, one reference at the service: run once, stop once when the last lets go.
    const std::size_t before = keepalive.records().size();
    {
        // The second enable() of the same switch adds no reference. Disabling the first leaves the
        // second holding, and destroying the second while enabled lets go for it, which sends the
        // only Stop.
        KeepaliveSwitch first;
        auto second = std::make_unique<KeepaliveSwitch>();
        first.enable();
        first.enable();
        second->enable();
        first.disable();
        second.reset();
    }
    // Waits for at least two new records; comparing the whole tail afterwards also catches a
    // surplus Run or Stop.
    ASSERT_TRUE(spinUntil([&] { return keepalive.records().size() >= before + 2; }));
    const auto all = members();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), (std::vector<std::string>{"Run", "Stop"}));

    // The display's blanking status, as the service tells it.
    ConditionWatcher watcher;
    watcher.addCondition(new ConditionIdle(&watcher));
    QDBusMessage blank = QDBusMessage::createMethodCall("ru.zyl.KeepAlive", "/ru/zyl/KeepAlive",
                                                        "ru.zyl.KeepAlive.StandIn.Control", "SetBlankingStatus");
    blank.setArguments({1});
    ASSERT_EQ(QDBusConnection::systemBus().call(blank).type(), QDBusMessage::ReplyMessage);
    // The status reaches the condition as a message from the bus, so the test spins the event loop
    // instead of checking directly.
    EXPECT_TRUE(spinUntil([&] { return watcher.allSatisfied(); }));
}

TEST_F(TaskConditionsTest, ScheduleBecomesTheTimeDaemonsEvent)
{
    StandIn timed("timed-standin", sessionAddress(), "ru.zyl.Timed");
    const QString taskId = "org.example.app.task_nightly";
    // Adds one event and returns its cookie with the event as the daemon received it. The answer
    // arrives through the event loop, hence the spin; as events are added one at a time, the last
    // record is the one just made.
    const auto add = [&](const ScheduleData &schedule) {
        TimedProxy::CookieId cookie = 0;
        bool done = false;
        TimedProxy::instance()->addEvent(schedule, [&](TimedProxy::CookieId given, const Error &error) {
            EXPECT_EQ(error.code(), 0) << error.message().toStdString();
            cookie = given;
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return std::pair(cookie, recorded(timed, "add_event").back().at("args").as_array().at(0).as_object());
    };
    // One bit for each value, all set: 12 months, 7 weekdays, 31 days and 24 hours.
    const uint64_t allMonths = 0xFFF, allWeekdays = 0x7F, allDays = 0x7FFFFFFF, allHours = 0xFFFFFF;
    // A list becomes a mask of 1 << value: months 0 and 11 give 0x801, weekday 6 gives 0x40. A
    // missing list means every value, except minutes, where it means bit 0, the full hour.
    // Recurring events carry a time of zeros. The single moment drops its seconds and counts May
    // as 5, unlike the month lists, which start at 0.
    const struct {
        QVariantMap schedule;
        json::value time;
        json::array recurrences;
    } cases[] = {
        {{},
         json::array{0, 0, 0, 0, 0},
         json::array{json::object{{"months", allMonths},
                                  {"weekdays", allWeekdays},
                                  {"days", allDays},
                                  {"hours", allHours},
                                  {"minutes", 1},
                                  {"start", 0},
                                  {"end", 0}}}},
        {{{"Minutes", QVariantList{30}}},
         json::array{0, 0, 0, 0, 0},
         json::array{json::object{{"months", allMonths},
                                  {"weekdays", allWeekdays},
                                  {"days", allDays},
                                  {"hours", allHours},
                                  {"minutes", uint64_t(1) << 30},
                                  {"start", 0},
                                  {"end", 0}}}},
        {{{"Months", QVariantList{0, 11}}, {"WeekDays", QVariantList{6}}, {"Hours", QVariantList{23}}},
         json::array{0, 0, 0, 0, 0},
         json::array{json::object{{"months", 0x801},
                                  {"weekdays", 0x40},
                                  {"days", allDays},
                                  {"hours", 1 << 23},
                                  {"minutes", 1},
                                  {"start", 0},
                                  {"end", 0}}}},
        // One moment: the lists no longer count.
        {{{"StartDate", "2030-05-06T07:08:09"}, {"EndDate", "2030-05-06T07:08:09"}, {"Minutes", QVariantList{30}}},
         json::array{2030, 5, 6, 7, 8},
         json::array{}},
    };
    TimedProxy::CookieId last = 0;
    for (const auto &c : cases) {
        const auto [cookie, event] = add(ScheduleData::fromSchedule(taskId, c.schedule));
        // Cookies must grow from event to event, so no two rows can share one.
        EXPECT_GT(cookie, last);
        last = cookie;
        EXPECT_EQ(event.at("time"), c.time) << json::serialize(event);
        EXPECT_EQ(event.at("recurrences"), c.recurrences) << json::serialize(event);
        EXPECT_EQ(event.at("flags"), 1);
    }

    // Cancelling reaches the daemon with the event's cookie.
    TimedProxy::instance()->removeEvent(last);
    // The cancel call is sent without waiting for the daemon, so its record has to be awaited.
    ASSERT_TRUE(spinUntil([&] { return recorded(timed, "cancel").size() == 1; }));
    EXPECT_EQ(recorded(timed, "cancel").at(0).at("args"), (json::array{last}));
}
