/*
 * Drives a `BatteryNotifier` with signals sent in the names of the mode-control and USB mode
 * services, and checks the calls that reach the notification and keep-alive services. Each test
 * calls `start` before its first indication, since the notifier learns its state from signals
 * alone. Those signals arrive asynchronously, so a test waits for a number of `Notify` calls. To
 * show that a change gave no notification, it sends a power save change after it and checks that
 * nothing else was recorded.
 */
#include "BatteryNotifier.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using SysheraldTest::body;
using SysheraldTest::hint;
using SysheraldTest::NotifierTest;
using namespace SysheraldTest::Names;

const QString UsbModed = QStringLiteral("com.halvik.usb_moded");

std::vector<std::string> bodies(const std::vector<boost::json::object> &notifies)
{
    std::vector<std::string> result;
    for (const auto &notify : notifies)
        result.push_back(body(notify));
    return result;
}

/// The notifier on the mode-control service and the USB mode service, both played by the signal
/// source, and the keep-alive service; the sources know nothing until they signal.
class BatteryNotifierTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        mce = source("com.halvik.mce");
        usbModed = source("com.halvik.usb_moded");
        keepalive = std::make_unique<TestSupport::StandIn>("keepalive-standin", systemAddress(), "ru.zyl.KeepAlive");
    }

    /// A notifier that evaluates at once and reports a charger that does not charge only after an hour
    /// unless told otherwise.
    void start(std::chrono::milliseconds evaluationDelay = 0ms, std::chrono::milliseconds failureDelay = 1h)
    {
        notifier = std::make_unique<BatteryNotifier>(nullptr, evaluationDelay, failureDelay);
    }

    // The C++ type of `value` decides what the variant holds: text becomes a string, `4` an
    // integer and `true` a boolean.
    void indicate(const char *member, const QVariant &value)
    {
        emitFrom(Mce, QStringLiteral("/com/halvik/mce/signal"), QStringLiteral("com.halvik.mce.signal"),
                 QString::fromLatin1(member), {value});
    }

    void usbMode(const char *mode)
    {
        emitFrom(UsbModed, QStringLiteral("/com/halvik/usb_moded"), QStringLiteral("com.halvik.usb_moded"),
                 QStringLiteral("sig_usb_target_state_ind"), {QString::fromLatin1(mode)});
    }

    /// Switches power save mode and waits for its notification: every change before it has been
    /// evaluated.
    void powerSaveBarrier(bool on)
    {
        // The count is taken before the signal goes out, so the notification it causes cannot be
        // counted among the earlier ones. Callers alternate `on`, beginning with true, so that
        // each call is a real change.
        const std::size_t before = calls("Notify").size();
        indicate("psm_state_ind", on);
        waitForCalls("Notify", before + 1);
    }

    std::vector<std::string> keepaliveCalls() const
    {
        std::vector<std::string> members;
        for (const auto &record : keepalive->records())
            members.emplace_back(record.at("member").as_string());
        return members;
    }

    std::unique_ptr<TestSupport::StandIn> mce, usbModed, keepalive;
    // Declared last and so destroyed first, while the services it talks to are still running.
    std::unique_ptr<BatteryNotifier> notifier;
};

// The charger type arrives before the charging state, so for a moment a charger is plugged in that
// does not charge. The failure delay of an hour keeps that moment from giving the warning.
TEST_F(BatteryNotifierTest, AChargerThatChargesInTimeGivesChargingOnly)
{
    start();
    usbMode("charging_only");
    indicate("charger_type_ind", "usb");
    indicate("charger_state_ind", "on");
    powerSaveBarrier(true);
    const auto notifies = calls("Notify");
    EXPECT_EQ(bodies(notifies), (std::vector<std::string>{"Charging", "Power save mode on"}));
    EXPECT_EQ(hint(notifies[0], "category"), "x-tuvo.battery");
    for (const auto &notify : notifies)
        EXPECT_EQ(hint(notify, "x-tuvo-visibility"), "public");
}

TEST_F(BatteryNotifierTest, AChargerThatDoesNotChargeInTimeGivesAWarning)
{
    // The short failure delay brings the warning within the test's waiting time; no later
    // indication says that charging began.
    start(0ms, 50ms);
    indicate("charger_type_ind", "usb");
    indicate("charger_state_ind", "off");
    const auto notifies = waitForCalls("Notify", 1);
    EXPECT_EQ(body(notifies[0]), "The charger does not charge. Reconnect it.");
    EXPECT_EQ(hint(notifies[0], "x-tuvo-feedback"), "general_warning");
    // The icon is argument 2 of `Notify`, after the application name and the id to replace.
    EXPECT_EQ(notifies[0].at("args").as_array().at(2), "icon-system-battery");
}

TEST_F(BatteryNotifierTest, AnEmptyBatteryEndsTheLowBatteryRemindersAndIsShown)
{
    start();
    // The level goes first, so that it is known when the low status is evaluated and the text can
    // say 4%.
    indicate("battery_level_ind", 4);
    indicate("battery_status_ind", "low");
    auto notifies = waitForCalls("Notify", 1);
    EXPECT_EQ(body(notifies[0]), "Battery low: 4%");
    EXPECT_EQ(hint(notifies[0], "x-tuvo-feedback"), "battery_low");
    // Both calls must have been recorded before `records()[1]` is read below.
    ASSERT_TRUE(spinUntil([&] { return keepaliveCalls() == std::vector<std::string>{"Run", "Wait"}; }));
    EXPECT_EQ(keepalive->records()[1].at("args").as_array().at(1), 1800);
    EXPECT_EQ(keepalive->records()[1].at("args").as_array().at(2), 1812);

    indicate("battery_status_ind", "empty");
    notifies = waitForCalls("Notify", 2);
    EXPECT_EQ(body(notifies[1]), "Battery empty. Recharge it.");
    EXPECT_EQ(hint(notifies[1], "x-tuvo-feedback"), "battery_empty");
    // Read without waiting: the test expects the low battery notification to be closed before the
    // one for the empty battery is sent.
    const auto closes = calls("CloseNotification");
    ASSERT_EQ(closes.size(), 1u);
    // The server numbers its notifications from 1: the low battery one was the first.
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 1);
    // The reminder is stopped at the keep-alive service, which need not hear it before the
    // notification server hears of the empty battery.
    EXPECT_TRUE(spinUntil([&] { return keepaliveCalls().back() == "Stop"; }))
        << "the reminder was not stopped; last call " << keepaliveCalls().back();
}

TEST_F(BatteryNotifierTest, AWallChargerPulledOutIsShownAndClosedWhenPluggedInAgain)
{
    start();
    indicate("charger_type_ind", "dcp");
    // The barrier makes sure the wall charger has been evaluated before it is pulled out;
    // otherwise both changes could fall into one evaluation and no removal would be seen.
    powerSaveBarrier(true);
    indicate("charger_type_ind", "none");
    auto notifies = waitForCalls("Notify", 2);
    EXPECT_EQ(body(notifies[1]), "Charger removed");
    EXPECT_EQ(notifies[1].at("args").as_array().at(2), "icon-system-charging");
    // Another type of wall charger than the one removed counts as plugging in again too.
    indicate("charger_type_ind", "hvdcp");
    ASSERT_TRUE(spinUntil([&] { return calls("CloseNotification").size() == 1; }));
    // Id 1 went to the power save notification, so 2 is `Charger removed`.
    EXPECT_EQ(calls("CloseNotification")[0].at("args").as_array().at(0), 2);
}

TEST_F(BatteryNotifierTest, ADataModeOrAnUnknownModeHoldsBackChargingUntilItEnds)
{
    start();
    // No USB mode has been indicated yet, which is the unknown mode of the test's name; `mtp_mode`
    // below is the data mode.
    indicate("charger_state_ind", "on");
    powerSaveBarrier(true);
    usbMode("mtp_mode");
    indicate("battery_status_ind", "full");
    powerSaveBarrier(false);
    EXPECT_EQ(bodies(calls("Notify")), (std::vector<std::string>{"Power save mode on", "Power save mode off"}));

    // The battery became full while the message was held back, so the end of the data mode gives
    // the full battery text and not `Charging`.
    usbMode("charging_only");
    const auto notifies = waitForCalls("Notify", 3);
    EXPECT_EQ(body(notifies[2]), "Battery full. Unplug the charger.");
    indicate("battery_status_ind", "ok");
    EXPECT_EQ(body(waitForCalls("Notify", 4)[3]), "Charging");
}

TEST_F(BatteryNotifierTest, ALevelTwoBelowTheHighestWhileChargingTellsThatTheBatteryDrains)
{
    start();
    indicate("charger_state_ind", "on");
    indicate("battery_level_ind", 60);
    powerSaveBarrier(true);
    // The highest level seen is 60: 59 is one below and gives nothing, 58 is two below and gives
    // the message. `Charging` is missing from the list because no USB mode was indicated.
    indicate("battery_level_ind", 59);
    powerSaveBarrier(false);
    indicate("battery_level_ind", 58);
    powerSaveBarrier(true);
    EXPECT_EQ(bodies(calls("Notify")),
              (std::vector<std::string>{"Power save mode on", "Power save mode off", "Power save mode on",
                                        "The battery drains although it is charging"}));
}

TEST_F(BatteryNotifierTest, ChangesWithinTheDelayAreEvaluatedOnce)
{
    // The delay is long enough for all three indications to fall into one evaluation. Power save
    // is then off again, as it was at the start, and only the empty battery is left to tell.
    start(400ms);
    indicate("psm_state_ind", true);
    indicate("psm_state_ind", false);
    indicate("battery_status_ind", "empty");
    waitForCalls("Notify", 1);
    EXPECT_EQ(bodies(calls("Notify")), std::vector<std::string>{"Battery empty. Recharge it."});
}

TEST_F(BatteryNotifierTest, ALowBatteryIsRemindedAtTheWakeUpAndEarlierWhenTheUserIsBackAndTheLevelDropped)
{
    start();
    indicate("battery_level_ind", 20);
    indicate("battery_status_ind", "low");
    waitForCalls("Notify", 1);
    // The keep-alive service must have the `Wait` call before it is told to wake its waiters, or
    // there would be nobody to wake.
    ASSERT_TRUE(spinUntil([&] { return keepaliveCalls().size() == 2; }));

    QDBusMessage wake = QDBusMessage::createMethodCall(
        QStringLiteral("ru.zyl.KeepAlive"), QStringLiteral("/ru/zyl/KeepAlive"),
        QStringLiteral("ru.zyl.KeepAlive.StandIn.Control"), QStringLiteral("WakeWaiting"));
    ASSERT_EQ(QDBusConnection::systemBus().call(wake).type(), QDBusMessage::ReplyMessage);
    // The level is still 20%: a wake-up reminds even without a drop.
    EXPECT_EQ(body(waitForCalls("Notify", 2)[1]), "Battery low: 20%");

    // Two points down while nobody looks: no reminder until the display comes on.
    indicate("display_status_ind", "off");
    // From 20 to 18 is the drop of two points. The barrier after it shows that the level was
    // evaluated with the display off, so the 18% reminder can only come after the power save
    // notification.
    indicate("battery_level_ind", 18);
    powerSaveBarrier(true);
    indicate("display_status_ind", "on");
    const auto notifies = waitForCalls("Notify", 4);
    EXPECT_EQ(bodies(notifies), (std::vector<std::string>{"Battery low: 20%", "Battery low: 20%", "Power save mode on",
                                                          "Battery low: 18%"}));
    // Each reminder replaces the one before.
    EXPECT_EQ(calls("CloseNotification").size(), 2u);
}

TEST_F(BatteryNotifierTest, ANotificationTheUserDismissedIsForgotten)
{
    start();
    powerSaveBarrier(true);
    QDBusMessage dismiss = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("ru.zyl.Talvor.StandIn.NotificationsControl"), QStringLiteral("sendNotificationClosed"));
    // Id 1 is the power save notification from the barrier above, and reason 2 means that the user
    // dismissed it. Both are unsigned, as the signal's arguments are.
    dismiss.setArguments({1u, 2u});
    ASSERT_EQ(QDBusConnection::sessionBus().call(dismiss).type(), QDBusMessage::ReplyMessage);
    // The server may signal from another connection than the one that answered: a round trip to the
    // owner of the standard name has its NotificationClosed queued here before the next step.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    ASSERT_EQ(QDBusConnection::sessionBus().call(ping).type(), QDBusMessage::ReplyMessage);
    // Delivers the queued signal to the notifier; without it the notifier would still hold id 1
    // when power save goes off and would close it.
    QCoreApplication::processEvents();
    // The three power save notifications get the ids 1, 2 and 3. When 2 is shown, 1 is already
    // forgotten and nothing is closed; when 3 is shown, 2 is closed.
    powerSaveBarrier(false);
    powerSaveBarrier(true);
    // Only the second "on" closes anything: the "off" before it.
    const auto closes = calls("CloseNotification");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 2);
}

} // namespace
