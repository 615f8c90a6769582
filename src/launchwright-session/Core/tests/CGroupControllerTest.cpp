#include "Core/CGroupController.h"
#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"
#include "CoreTestSupport.h"
#include "MessageLog.h"
#include "RuntimeBuses.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/runtime/RuntimeRoot.h"

#include <unistd.h>

using namespace Core;
using TestSupport::Process;
using TestSupport::RuntimeRoot;
using TestSupport::StandIn;
namespace fs = std::filesystem;

namespace {

// Deliberately mixed: a named hierarchy, an empty entry, two controllers on one line, and
// schedtune. No test delegates schedtune or the systemd entry, and set-up still succeeds, so
// neither is required.
const std::vector<std::string> OwnCGroups{"name=systemd", "", "cpu,cpuacct", "freezer", "memory", "schedtune"};

class CGroupControllerTest : public RuntimeBusTest {
protected:
    std::unique_ptr<StandIn> startHelper(const std::string &config = "{}")
    {
        // The config is JSON that can script the replies; the default of an empty object sets
        // nothing special.
        return std::make_unique<StandIn>("launchwright-helper-standin", systemAddress(), "ru.zyl.Launchwright.Helper",
                                         config);
    }

    /// A controller that came through its delegation.
    std::unique_ptr<CGroupController> initialized()
    {
        auto controller = std::make_unique<CGroupController>();
        bool done = false;
        QObject::connect(controller.get(), &CGroupController::initializationDone, [&] { done = true; });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return controller;
    }

    // Gives the content of one cgroup.procs file in the user's subtree, which is the pid that was
    // placed there.
    std::string procs(const std::string &controller, const std::string &relative) const
    {
        // read() is given a path relative to the fake root, while cgroup() yields one that
        // includes it.
        return root.read(fs::relative(root.cgroup(controller, userPath, relative + "/cgroup.procs"), root.path()));
    }

    /// The run of a process whose cgroup set-up ends it.
    TestSupport::ProcessResult runApart() const { return Process::run({LW_CORE_TEST_HELPER, "cgroups"}); }

    RuntimeRoot root;
    // For uid 1000 this is "/user/1000", the subtree that the tests delegate and then look in.
    const std::string userPath = "/user/" + std::to_string(::getuid());
};

} // namespace

// Each instance gets its own leaf below its application's folder: "org.example.app" has no
// instance part and lands in "org.example.app/app", while "org.example.other.instance_3" lands in
// "org.example.other/instance_3".
TEST_F(CGroupControllerTest, PlacesInstancesAndTasksInEveryDelegatedController)
{
    root.setOwnCGroups(OwnCGroups);
    for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
        root.delegate(controller, userPath);
    auto helper = startHelper();
    auto controller = initialized();
    // The user's id must be the helper call's only argument.
    EXPECT_EQ(helper->waitForRecords(1).at(0).at("args"), boost::json::array{::getuid()});

    ASSERT_TRUE(controller->setupApplication(ApplicationInstanceId(QStringLiteral("org.example.app")), 1234));
    ASSERT_TRUE(
        controller->setupApplication(ApplicationInstanceId(QStringLiteral("org.example.other.instance_3")), 77));
    for (const char *name : {"cpu", "cpuacct", "freezer", "memory"}) {
        EXPECT_EQ(procs(name, "org.example.app/app"), "1234") << name;
        EXPECT_EQ(procs(name, "org.example.other/instance_3"), "77") << name;
    }
    const ApplicationTaskId task(QStringLiteral("org.example.app.task_sync"));
    // The settings go straight in with the task. The part before the dot picks the controller, and
    // the whole key names the file, so "cpu.shares" is written in the cpu hierarchy only.
    ASSERT_TRUE(controller->setupTask(task, 55, {{"cpu.shares", "256"}}));
    EXPECT_EQ(procs("memory", "org.example.app/task_sync"), "55");
    EXPECT_EQ(
        root.read(fs::relative(root.cgroup("cpu", userPath, "org.example.app/task_sync/cpu.shares"), root.path())),
        "256");
}

// Constructs the controller directly instead of through initialized(), so that no event loop runs
// before the set-up calls. Both must then fail rather than place anything with an unknown user
// path.
TEST_F(CGroupControllerTest, SetupBeforeTheUserSubtreeIsKnownMakesNoCGroupOutsideIt)
{
    root.setOwnCGroups(OwnCGroups);
    for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
        root.delegate(controller, userPath);
    auto helper = startHelper();
    // The helper's answer is still queued: the user's subtree is not known yet.
    CGroupController controller;
    EXPECT_FALSE(controller.setupTask(ApplicationTaskId(QStringLiteral("org.example.app.task_sync")), 55, {}));
    EXPECT_FALSE(controller.setupApplication(ApplicationInstanceId(QStringLiteral("org.example.app")), 1234));
    // The empty user path points at the top of each hierarchy, where a folder would appear if the
    // missing subtree were simply joined as an empty string.
    for (const char *name : {"cpu", "cpuacct", "freezer", "memory"})
        EXPECT_FALSE(fs::exists(root.cgroup(name, "", "org.example.app"))) << name;
}

// With cpu and cpuacct delegated as one combined hierarchy, the process must still be placed, and
// the pid is read back through the combined folder name.
TEST_F(CGroupControllerTest, ControllersLinkedToOneHierarchyAreOneEntry)
{
    root.setOwnCGroups({"cpu,cpuacct", "freezer", "memory"});
    root.delegateCombined({"cpu", "cpuacct"}, userPath);
    root.delegate("freezer", userPath);
    root.delegate("memory", userPath);
    auto helper = startHelper();
    auto controller = initialized();
    ASSERT_TRUE(controller->setupApplication(ApplicationInstanceId(QStringLiteral("org.example.app")), 1234));
    EXPECT_EQ(procs("cpu,cpuacct", "org.example.app/app"), "1234");
    EXPECT_EQ(procs("freezer", "org.example.app/app"), "1234");
}

// Settings are stored under a name and applied to an instance later. cpuacct is not delegated here
// although the process has it, and set-up must succeed without it.
TEST_F(CGroupControllerTest, NamedSettingsAreWrittenWhileNamesOutsideTheFolderAreRefused)
{
    root.setOwnCGroups(OwnCGroups);
    for (const char *controller : {"cpu", "freezer", "memory"})
        root.delegate(controller, userPath);
    auto helper = startHelper();
    auto controller = initialized();
    const ApplicationInstanceId instance(QStringLiteral("org.example.app"));
    ASSERT_TRUE(controller->setupApplication(instance, 1));

    // A name without stored settings is a failure, not an empty success.
    EXPECT_FALSE(controller->applySettings(instance, QStringLiteral("never set")));
    controller->setSettings(QStringLiteral("active"), {{"cpu.shares", "1024"}, {"freezer.state", "THAWED"}});
    EXPECT_TRUE(controller->applySettings(instance, QStringLiteral("active")));
    EXPECT_EQ(
        root.read(fs::relative(root.cgroup("freezer", userPath, "org.example.app/app/freezer.state"), root.path())),
        "THAWED");

    // Collects the log from here on, so the expected message can only come from the settings
    // below.
    MessageLog log;
    controller->setSettings(QStringLiteral("hostile"),
                            {{"cpu.shares", "2"}, {"memory.x/../../../../escape", "1"}, {"..", "1"}, {".", "1"}});
    // The call reports failure, yet the valid entry is still applied: cpu.shares goes from the
    // earlier 1024 to 2. One refused key does not hold back the others.
    EXPECT_FALSE(controller->applySettings(instance, QStringLiteral("hostile")));
    EXPECT_EQ(root.read(fs::relative(root.cgroup("cpu", userPath, "org.example.app/app/cpu.shares"), root.path())),
              "2");
    EXPECT_FALSE(fs::exists(root.cgroup("memory", userPath, "escape")));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid cgroup setting")));

    // A key without a dot names its controller whole: there is no "tasks" hierarchy to write into.
    controller->setSettings(QStringLiteral("odd"), {{"tasks", "1"}});
    EXPECT_FALSE(controller->applySettings(instance, QStringLiteral("odd")));
}

// The application's folder is shared by its instances and tasks, so it may go only with the last
// leaf. Removing instance_1 leaves instance_2, removing that leaves task_sync, and only removing
// the task empties the folder.
TEST_F(CGroupControllerTest, RemovingTheLastInstanceRemovesTheApplicationsFolder)
{
    root.setOwnCGroups(OwnCGroups);
    for (const char *controller : {"cpu", "freezer", "memory"})
        root.delegate(controller, userPath);
    auto helper = startHelper();
    auto controller = initialized();
    const ApplicationInstanceId first(QStringLiteral("org.example.app.instance_1"));
    const ApplicationInstanceId second(QStringLiteral("org.example.app.instance_2"));
    const ApplicationTaskId task(QStringLiteral("org.example.app.task_sync"));
    controller->setupApplication(first, 1);
    controller->setupApplication(second, 2);
    controller->setupTask(task, 3, {});
    // The kernel's own files never keep a cgroup folder from being removed; the fake tree's plain ones would.
    for (const auto &entry : fs::recursive_directory_iterator(root.path() / "sys/fs/cgroup")) {
        // Limited to this application's folders; other files in the fake tree stay.
        if (entry.path().filename() == "cgroup.procs" &&
            entry.path().string().find("org.example.app") != std::string::npos)
            fs::remove(entry.path());
    }
    controller->removeApplication(first);
    EXPECT_FALSE(fs::exists(root.cgroup("cpu", userPath, "org.example.app/instance_1")));
    EXPECT_TRUE(fs::exists(root.cgroup("cpu", userPath, "org.example.app/instance_2")));
    controller->removeApplication(second);
    // No instance is left, but the task's leaf still keeps the folder in use.
    EXPECT_TRUE(fs::exists(root.cgroup("cpu", userPath, "org.example.app")));
    controller->removeTask(task);
    for (const char *name : {"cpu", "freezer", "memory"})
        EXPECT_FALSE(fs::exists(root.cgroup(name, userPath, "org.example.app"))) << name;
}

// The group is found through the memory line of the process's own cgroup file, not through the cpu
// line before it. Process 4242 therefore yields the pids listed in that memory folder, and the
// line that is not a number is skipped.
TEST_F(CGroupControllerTest, ProcessesInSameGroupReadTheMemoryCGroup)
{
    root.write("proc/4242/cgroup", "7:cpu:/other\n5:memory:/user/1/org.example.app/app\n");
    root.write("sys/fs/cgroup/memory/user/1/org.example.app/app/cgroup.procs", "10\n11\nnot a pid\n4242\n");
    root.write("proc/4343/cgroup", "7:cpu:/other\n");
    EXPECT_EQ(CGroupController::processesInSameGroup(4242), (QSet<pid_t>{10, 11, 4242}));
    // 4343 has a cgroup file without a memory line, and 4444 has no file at all; both give an
    // empty set instead of an error.
    EXPECT_TRUE(CGroupController::processesInSameGroup(4343).isEmpty());
    EXPECT_TRUE(CGroupController::processesInSameGroup(4444).isEmpty());
}

// Checks that each kind of unusable cgroup set-up ends the process with exit code 1 and the
// expected messages, then that a complete set-up does not.
TEST_F(CGroupControllerTest, ProcessEndsWhenCGroupsCannotBeUsed)
{
    // The cases cover separate stages: a controller missing from the delegation, an error reply
    // from the helper, an own-cgroup entry with an extra colon, and no own-cgroup file at all.
    const struct {
        const char *name;
        std::vector<std::string> ownCGroups;
        std::vector<std::string> delegated;
        std::string helperConfig;
        std::vector<std::string> messages;
    } cases[] = {
        {"freezer not delegated",
         OwnCGroups,
         {"cpu", "memory"},
         "{}",
         {"CGroup controller not delegated: \"freezer\"", "A required cgroup is not available"}},
        {"helper refuses",
         OwnCGroups,
         {"cpu", "freezer", "memory"},
         R"({"methods": {"CreateUserHierarchies": {"error": {"name": "org.freedesktop.DBus.Error.AccessDenied",
                                                            "message": "not yours"}}}})",
         {"CGroup setup failed: \"not yours\"", "CGgroup delegation to user failed"}},
        {"malformed own cgroups",
         {"cpu:extra"},
         {},
         "{}",
         {"Invalid cgroup line", "Cannot continue without cgroup feature"}},
        {"no own cgroups", {}, {}, "{}", {"Cannot open cgroup file", "Cannot continue without cgroup feature"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so that folders delegated for one cannot help the next; it
        // hides no state of the fixture's own root.
        RuntimeRoot caseRoot;
        if (!c.ownCGroups.empty())
            caseRoot.setOwnCGroups(c.ownCGroups);
        for (const auto &controller : c.delegated)
            caseRoot.delegate(controller, userPath);
        auto helper = startHelper(c.helperConfig);
        const auto result = runApart();
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        for (const auto &message : c.messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n" << result.err;
    }
    // The counterpart of the failing cases: with the three controllers delegated and a willing
    // helper, the same program must become ready, set up an application and exit with 0.
    RuntimeRoot working;
    working.setOwnCGroups(OwnCGroups);
    for (const char *controller : {"cpu", "freezer", "memory"})
        working.delegate(controller, userPath);
    auto helper = startHelper();
    const auto result = Process::run({LW_CORE_TEST_HELPER, "cgroups-setup"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "ready\nsetup:1\n");
}
