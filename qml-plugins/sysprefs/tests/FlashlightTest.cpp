#include "Flashlight.h"
#include "SysPrefsFixtures.h"
#include "support/StandIn.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The flashlight service is the stand-in on a private session bus, started and stopped by each test;
// the object under test talks to it through a connection of its own.
class FlashlightTest : public testing::Test {
protected:
    // Runs before the members are destroyed, so the object is gone while its bus and spies still
    // exist. Deleting a null pointer is allowed, as after a test that cleaned up itself.
    ~FlashlightTest() override { delete flashlight; }

    void startService(const std::string &config = "{}")
    {
        service = std::make_unique<TestSupport::StandIn>("flashlight-standin", bus.address(), Flashlight::ServiceName,
                                                         config);
    }

    // The spies are attached after construction, so they count signals sent from then on.
    void create()
    {
        flashlight = new Flashlight(bus.connection(), nullptr);
        changed = std::make_unique<QSignalSpy>(flashlight, &Flashlight::flashlightOnChanged);
        busyChanged = std::make_unique<QSignalSpy>(flashlight, &Flashlight::busyChanged);
    }

    /// Waits until every call the object made has been answered and handled.
    void settle()
    {
        // Relies on each pending call being a child object until it has been handled; a lasting
        // child would make this wait run into its 30 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return flashlight->findChildren<QObject *>().isEmpty(); }, 30000));
    }

    /// Has the service report a state, as when the lamp is switched.
    void report(bool on)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(Flashlight::ServiceName, Flashlight::ObjectPath,
                                                           QStringLiteral("ru.zyl.Talvor.StandIn.FlashlightControl"),
                                                           QStringLiteral("sendFlashlightOnChanged"));
        call << on;
        bus.call(call);
    }

    void barrier() { bus.barrier(Flashlight::ServiceName); }

    // Declared first and so destroyed last, after the service and the spies.
    SysPrefsTests::ServiceBus bus{"flashlight-session"};
    std::unique_ptr<TestSupport::StandIn> service;
    Flashlight *flashlight = nullptr;
    std::unique_ptr<QSignalSpy> changed;
    std::unique_ptr<QSignalSpy> busyChanged;
};

TEST_F(FlashlightTest, FollowsAServiceThatStartsLater)
{
    create();
    EXPECT_FALSE(flashlight->flashlightOn());
    startService(R"({"on": true})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return flashlight->flashlightOn(); }, 30000));
    EXPECT_EQ(changed->count(), 1);
    EXPECT_FALSE(flashlight->busy());
}

TEST_F(FlashlightTest, GoesOffOnceWhenTheServiceStopsWhileLit)
{
    startService(R"({"on": true})");
    create();
    ASSERT_TRUE(QTest::qWaitFor([&] { return flashlight->flashlightOn(); }, 30000));
    flashlight->toggleFlashlight();
    // The toggle must have reached the service before it is stopped, or the test would not cover a
    // request under way.
    service->waitForRecords(1);
    barrier();
    ASSERT_TRUE(flashlight->busy());
    changed->clear();
    busyChanged->clear();

    service->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flashlight->flashlightOn(); }, 30000));
    EXPECT_EQ(changed->count(), 1);
    // Losing the service turns the lamp state off but leaves the busy flag as it was, without a
    // signal.
    EXPECT_TRUE(flashlight->busy());
    EXPECT_EQ(busyChanged->count(), 0);
}

TEST_F(FlashlightTest, ARefusedOrFailedToggleEndsTheBusyState)
{
    // Two ways to fail: a reply of false, and a D-Bus error in place of a reply.
    for (const char *answer : {R"({"reply": false})", R"({"error": {"name": "org.example.Error.Failed"}})"}) {
        SCOPED_TRACE(answer);
        startService(std::string(R"({"methods": {"toggleFlashlight": )") + answer + "}}");
        create();
        // The first status reply would end the busy state as well, so it must be out of the way
        // before the toggle.
        settle();
        flashlight->toggleFlashlight();
        EXPECT_TRUE(flashlight->busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !flashlight->busy(); }, 30000));
        // One signal for becoming busy and one for becoming free again.
        EXPECT_EQ(busyChanged->count(), 2);
        EXPECT_FALSE(flashlight->flashlightOn());
        EXPECT_EQ(changed->count(), 0);
        // Each round needs a fresh object and service. The pointer is cleared because the
        // fixture's destructor deletes it again if a later step fails.
        delete flashlight;
        flashlight = nullptr;
        service.reset();
    }
}

TEST_F(FlashlightTest, AnAcceptedToggleStaysBusyUntilTheServiceReports)
{
    startService();
    create();
    // A status reply ends a busy state too: the first one is waited for.
    settle();
    flashlight->toggleFlashlight();
    service->waitForRecords(1);
    barrier();
    // The accepted reply alone does not end the busy state; the report sent below does.
    EXPECT_TRUE(flashlight->busy());

    report(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flashlight->busy(); }, 30000));
    EXPECT_TRUE(flashlight->flashlightOn());
    EXPECT_EQ(changed->count(), 1);

    // The state already shown changes nothing but the busy flag.
    flashlight->toggleFlashlight();
    service->waitForRecords(2);
    barrier();
    // Drops the signal of becoming busy, so the count of 1 below stands for the end alone.
    busyChanged->clear();
    report(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flashlight->busy(); }, 30000));
    // Still the one change from the first report, since this spy was not cleared.
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(busyChanged->count(), 1);
}

} // namespace
