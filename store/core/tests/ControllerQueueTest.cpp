/*
 * Drives the controller's worker and its installed list against a fake package manager that holds
 * each call until the test answers it. The usual path is to enqueue an operation, wait until its
 * call is pending, reply or emit a signal, and then wait for the status, because the worker and
 * the signal handlers run on other threads. Expected changes are {status, error} pairs, with 0 for
 * queued, 10 running, 90 awaiting the upgrade signal, 100 done and 101 failed.
 */
#include "FakePkm.h"
#include "StoreFixture.h"

#include "foundation/Error.h"

#include <thread>

using Core::Operation;
using StoreTests::FakePkm;
using TestSupport::waitFor;

namespace {

const PackageRecord kViewer{{"general.id", "ru.example.viewer"}, {"general.version", "1.0-1"}};

class ControllerQueueTest : public StoreTests::StoreFixture {
protected:
    // Leaves startController to the tests, so that one of them can pass a shorter timeout. The
    // fake starts with kViewer installed, which the controller then lists.
    void SetUp() override
    {
        StoreTests::StoreFixture::SetUp();
        pkm = std::make_unique<FakePkm>(std::vector<PackageRecord>{kViewer});
    }

    void TearDown() override
    {
        // Gone first, so that an install still waiting for its answer ends at once.
        pkm.reset();
        controller.reset();
        StoreTests::StoreFixture::TearDown();
    }

    // Compares for equality, not "at least". The worker sends one call at a time, so the tests
    // wait for 1, which also tells them that the operation has left the queue.
    bool waitForCalls(std::size_t count)
    {
        return waitFor([&] { return pkm->waiting() == count; });
    }

    std::unique_ptr<FakePkm> pkm;
};

TEST_F(ControllerQueueTest, OperationsQueuedBehindABusyWorkerRunInQueueOrder)
{
    startController();
    const auto running = operation(Operation::Install, "ru.example.first");
    controller->enqueue(running);
    // Only when the first call is pending is the worker busy for certain; without this wait, the
    // order of the active list below would depend on timing.
    ASSERT_TRUE(waitForCalls(1));
    const std::vector<Operation> queued{operation(Operation::Install, "ru.example.second"),
                                        operation(Operation::Remove, "ru.example.viewer"),
                                        operation(Operation::Install, "ru.example.third")};
    for (const auto &each : queued)
        controller->enqueue(each);

    const auto active = controller->activeOperations(client);
    // Queued operations come first, in queue order, and the running one after them.
    EXPECT_EQ(idsOf(active), (std::vector<std::string>{queued[0].id(), queued[1].id(), queued[2].id(), running.id()}));
    EXPECT_EQ(active[0].status(), Operation::Queued);
    EXPECT_EQ(active[3].status(), Operation::Running);
    // The active list is per initiator, so another client sees none of these operations.
    const Common::DBusClient stranger{":1.9", "/usr/bin/other", "other", "ru.example.other"};
    EXPECT_TRUE(controller->activeOperations(stranger).empty());

    for (std::size_t answered = 0; answered < 4; ++answered) {
        ASSERT_TRUE(waitForCalls(1));
        // Index 2 is the third call, the removal in queued[1]. Its refusal becomes error 8, and
        // the worker still goes on to the fourth call.
        pkm->reply(answered == 2 ? "ru.zyl.PKM.Error.DowngradeAttempt" : "", "older than installed");
    }
    ASSERT_TRUE(waitForStatus(queued[2], Operation::Done));
    EXPECT_EQ(pkm->received(), (std::vector<std::string>{
                                   "Install /packages/ru.example.first.rpm", "Install /packages/ru.example.second.rpm",
                                   "Remove ru.example.viewer", "Install /packages/ru.example.third.rpm"}));
    EXPECT_EQ(changesOf(queued[0]), sequence(queued[0], {{0, 0}, {10, 0}, {100, 0}}));
    EXPECT_EQ(changesOf(queued[1]), sequence(queued[1], {{0, 0}, {10, 0}, {101, 8}}));
    EXPECT_TRUE(controller->activeOperations(client).empty());
}

// A successful reply only means that the upgrade was accepted. The operation then waits at 90 for
// a PackageUpgraded signal with its package id, and meanwhile the worker is free to run others.
TEST_F(ControllerQueueTest, AcceptedUpgradeAwaitsThePackageManagersSignal)
{
    startController();
    const auto upgrade = operation(Operation::Upgrade, "ru.example.viewer");
    controller->enqueue(upgrade);
    ASSERT_TRUE(waitForCalls(1));
    pkm->reply();
    ASSERT_TRUE(waitForStatus(upgrade, Operation::AwaitingUpgrade));

    const auto running = operation(Operation::Install, "ru.example.first");
    const auto queued = operation(Operation::Install, "ru.example.second");
    controller->enqueue(running);
    ASSERT_TRUE(waitForCalls(1));
    controller->enqueue(queued);
    const auto active = controller->activeOperations(client);
    // The awaiting upgrade comes last, after the queued and the running operation.
    EXPECT_EQ(idsOf(active), (std::vector<std::string>{queued.id(), running.id(), upgrade.id()}));
    EXPECT_EQ(active.back().status(), Operation::AwaitingUpgrade);

    pkm->emitPackageUpgraded({{"general.id", "ru.example.viewer"}, {"general.version", "2.0-1"}});
    ASSERT_TRUE(waitForStatus(upgrade, Operation::Done));
    EXPECT_EQ(changesOf(upgrade), sequence(upgrade, {{0, 0}, {10, 0}, {90, 0}, {100, 0}}));
    EXPECT_EQ(idsOf(controller->activeOperations(client)), (std::vector<std::string>{queued.id(), running.id()}));
    // Read without a wait: the list must already hold the new version when the upgrade is reported
    // as done.
    EXPECT_EQ(controller->installedPackages().front().at("general.version"), "2.0-1");
}

// The signal and the reply may come in either order. Here the signal ends the operation first, and
// the late reply must not take it back from 100 to 90.
TEST_F(ControllerQueueTest, UpgradeSignalledBeforeTheReplyEndsDoneWithoutAwaiting)
{
    startController();
    const auto upgrade = operation(Operation::Upgrade, "ru.example.viewer");
    controller->enqueue(upgrade);
    ASSERT_TRUE(waitForCalls(1));
    pkm->emitPackageUpgraded({{"general.id", "ru.example.viewer"}, {"general.version", "2.0-1"}});
    ASSERT_TRUE(waitForStatus(upgrade, Operation::Done));
    pkm->reply();

    // The next call can be pending only after the worker has dealt with the late reply, so a wrong
    // extra change would be recorded by the time of the check.
    const auto next = operation(Operation::Install, "ru.example.next");
    controller->enqueue(next);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(changesOf(upgrade), sequence(upgrade, {{0, 0}, {10, 0}, {100, 0}}));
}

TEST_F(ControllerQueueTest, RejectedUpgradeFailsWithThePackageManagersCode)
{
    startController();
    const auto upgrade = operation(Operation::Upgrade, "ru.example.viewer");
    controller->enqueue(upgrade);
    ASSERT_TRUE(waitForCalls(1));
    pkm->reply("ru.zyl.PKM.Error.SamePackageIsInstalled", "same version");
    ASSERT_TRUE(waitForStatus(upgrade, Operation::Failed));
    // A refused upgrade goes from 10 to 101 and doesn't pass through 90, since there is no signal
    // to wait for.
    EXPECT_EQ(changesOf(upgrade), sequence(upgrade, {{0, 0}, {10, 0}, {101, 29}}));
    EXPECT_TRUE(controller->activeOperations(client).empty());
}

// Shutdown lets the running operation end with its real result and then fails the queued ones in
// queue order with error 2, without sending them to the package manager.
TEST_F(ControllerQueueTest, DestroyingTheControllerFailsQueuedOperationsAfterTheRunningOneFinished)
{
    startController();
    const auto running = operation(Operation::Install, "ru.example.first");
    const auto first = operation(Operation::Install, "ru.example.second");
    const auto second = operation(Operation::Remove, "ru.example.viewer");
    controller->enqueue(running);
    ASSERT_TRUE(waitForCalls(1));
    controller->enqueue(first);
    controller->enqueue(second);

    // On a thread of its own, because the destructor blocks until the reply that this test sends
    // further down.
    std::thread destroying([&] { controller.reset(); });
    // The destructor waits for the package manager's answer before it fails anything.
    EXPECT_FALSE(waitFor([&] { return changesOf(first).size() > 1; }, std::chrono::milliseconds(300)));
    pkm->reply();
    destroying.join();

    // The order across operations matters here, so this looks at the common record of changes. It
    // holds seven by now, three for the running operation and two for each queued one, and the
    // last three are the endings.
    const auto all = changes();
    const std::vector<StoreTests::StatusChange> tail(all.end() - 3, all.end());
    EXPECT_EQ(tail, (std::vector<StoreTests::StatusChange>{
                        {running.id(), 100, 0}, {first.id(), 101, 2}, {second.id(), 101, 2}}));
}

// The fake doesn't answer at all, so the 200 ms timeout is what frees the worker. It is reported
// as error 2, the same code that queued operations get at shutdown.
TEST_F(ControllerQueueTest, UnansweredInstallFailsWhenItsTimeoutRunsOut)
{
    startController(std::chrono::milliseconds(200));
    const auto install = operation(Operation::Install, "ru.example.first");
    controller->enqueue(install);
    ASSERT_TRUE(waitForStatus(install, Operation::Failed));
    EXPECT_EQ(changesOf(install), sequence(install, {{0, 0}, {10, 0}, {101, 2}}));
}

// The worker logs an unknown type and sends nothing, so there is no answer that could end the
// operation. It stays listed at 10 until the next operation becomes the running one, and gets no
// final status even then.
TEST_F(ControllerQueueTest, OperationOfUnknownTypeStaysRunningUntilTheNextOneReplacesIt)
{
    startController();
    testing::internal::CaptureStdout();
    const auto unknown = operation(7, "ru.example.first");
    controller->enqueue(unknown);
    ASSERT_TRUE(waitForStatus(unknown, Operation::Running));
    ASSERT_TRUE(waitFor([&] { return controller->activeOperations(client).size() == 1; }));
    const auto next = operation(Operation::Install, "ru.example.second");
    controller->enqueue(next);
    ASSERT_TRUE(waitForCalls(1));
    // Capturing ends only once the next call is pending. The worker has passed the unknown
    // operation by then, so its warning is in the log.
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_NE(log.find("[W] Unexpected operation type: 7\n"), std::string::npos) << log;
    EXPECT_EQ(changesOf(unknown), sequence(unknown, {{0, 0}, {10, 0}}));
    EXPECT_EQ(idsOf(controller->activeOperations(client)), std::vector<std::string>{next.id()});
}

// The controller's own handlers were added first and so run first. A handler added here therefore
// sees the list already changed: 2 entries after the install beside kViewer, and 1 after the
// removal.
TEST_F(ControllerQueueTest, InstalledListFollowsThePackageSignalsBeforeLaterHandlersRun)
{
    startController();
    // Guards `seen`, which the handlers fill on the event thread while the test thread reads it.
    std::mutex mutex;
    std::vector<std::string> seen;
    controller->addPackageInstalledHandler([&](const PackageRecord &record) {
        const auto listed = controller->installedPackages();
        std::lock_guard lock(mutex);
        seen.push_back("installed " + record.at("general.id") + " listed " + std::to_string(listed.size()));
    });
    controller->addPackageRemovedHandler([&](const std::string &id) {
        const auto listed = controller->installedPackages();
        std::lock_guard lock(mutex);
        seen.push_back("removed " + id + " listed " + std::to_string(listed.size()));
    });
    const auto seenSoFar = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };

    testing::internal::CaptureStdout();
    // An integer where the package id belongs: the signal is logged and dropped before any handler
    // runs, and the signals after it are still delivered.
    pkm->emitRaw("PackageRemoved", int32_t{42});
    pkm->emitPackageInstalled({{"general.id", "ru.example.new"}});
    ASSERT_TRUE(waitFor([&] { return seenSoFar().size() == 1; }));
    pkm->emitPackageRemoved("ru.example.viewer");
    ASSERT_TRUE(waitFor([&] { return seenSoFar().size() == 2; }));
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(seenSoFar(),
              (std::vector<std::string>{"installed ru.example.new listed 2", "removed ru.example.viewer listed 1"}));
    EXPECT_NE(log.find("[W] Couldn't retrieve package id from PackageRemoved signal\n[W] "), std::string::npos) << log;
    EXPECT_EQ(controller->installedPackages(), (std::vector<PackageRecord>{{{"general.id", "ru.example.new"}}}));
}

TEST_F(ControllerQueueTest, SignalThatDisagreesWithTheListResynchronisesIt)
{
    startController();
    // Changes what the fake reports without a signal, so the controller still lists only kViewer.
    // The install signal for that same package then contradicts its list, and it fetches the whole
    // list again, which brings in the second package.
    pkm->setPackages({kViewer, {{"general.id", "ru.example.other"}}});
    testing::internal::CaptureStdout();
    pkm->emitPackageInstalled(kViewer);
    ASSERT_TRUE(waitFor([&] { return controller->installedPackages().size() == 2; }));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[W] Attempt to add a package to the installed package list, but a package already exists\n"
                       "[I] Synchronizing the installed packages list\n"),
              std::string::npos)
        << log;
}

// The handlers run in the order they were added, so the throwing one comes after the controller's
// own and before the counting one. kViewer is therefore gone from the list although the delivery
// failed.
TEST_F(ControllerQueueTest, FailingHandlerEndsOnlyThatSignalsDelivery)
{
    startController();
    std::atomic<int> later{0};
    controller->addPackageRemovedHandler([](const std::string &) { throw std::runtime_error("handler broke"); });
    controller->addPackageRemovedHandler([&](const std::string &) { ++later; });
    testing::internal::CaptureStdout();
    pkm->emitPackageRemoved("ru.example.viewer");
    pkm->emitPackageInstalled({{"general.id", "ru.example.new"}});
    // Seeing the second signal's effect proves that the first delivery is over, so a `later` of 0
    // is final and not just early.
    ASSERT_TRUE(waitFor([&] {
        return controller->installedPackages().size() == 1 &&
               controller->installedPackages().front().at("general.id") == "ru.example.new";
    }));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(later, 0);
    EXPECT_NE(log.find("[E] Couldn't handle PackageRemoved signal: handler broke\n"), std::string::npos) << log;
}

// Uses the base fixture without a fake, so that nothing answers for the package manager when the
// controller starts.
class ControllerWithoutPackageManagerTest : public StoreTests::StoreFixture {};

TEST_F(ControllerWithoutPackageManagerTest, ConstructionFailsWithInternal)
{
    // Catches by hand because the error's code matters as well as its type.
    try {
        startController();
        FAIL() << "the controller started without a package manager";
    } catch (const Common::Error &error) {
        EXPECT_EQ(error.code(), Common::make_error_code(Common::ErrorCode::Internal));
    }
}

} // namespace
