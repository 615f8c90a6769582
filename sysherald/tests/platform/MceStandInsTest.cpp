#include "RuntimeBuses.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qmce/qmcesources.h>
#include <qusbmoded/qusbmoded.h>

namespace {

// Only the charger type and the battery level can be asked for. Any other source gets no answer
// from this service and stays invalid until a signal comes.
const char *const MceConfig = R"({"name": "com.halvik.mce",
    "objects": [{"path": "/com/halvik/mce/request", "interface": "com.halvik.mce.request",
                 "methods": {"get_charger_type": {"out": "s"}, "get_battery_level": {"out": "i"}}}],
    "methods": {"get_charger_type": {"reply": "dcp"}, "get_battery_level": {"reply": 57}}})";

class MceStandInsTest : public RuntimeBusTest {
protected:
    /// Has the source that owns `service` send the signal from its own connection.
    static void emitFrom(const QString &service, const QString &path, const QString &interface, const QString &member,
                         const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/ru/zyl/Talvor/StandIn/Signals"),
                                                           QStringLiteral("ru.zyl.Talvor.StandIn.SignalsControl"),
                                                           QStringLiteral("Emit"));
        // The signal's arguments travel as one nested list, the fourth argument of Emit, and not
        // as further arguments of the call.
        call.setArguments({path, interface, member, arguments});
        // A fatal assertion leaves only this helper, so the calling test goes on after a failed
        // Emit and fails again at its own wait.
        ASSERT_EQ(QDBusConnection::systemBus().call(call).type(), QDBusMessage::ReplyMessage);
    }

    static void mceSignal(const char *member, const QVariantList &arguments)
    {
        emitFrom(QStringLiteral("com.halvik.mce"), QStringLiteral("/com/halvik/mce/signal"),
                 QStringLiteral("com.halvik.mce.signal"), QString::fromLatin1(member), arguments);
    }

    /// The same signal sent by the test's own connection, which is not the service.
    static void forgedMceSignal(const char *member, const QVariantList &arguments)
    {
        QDBusMessage forged =
            QDBusMessage::createSignal(QStringLiteral("/com/halvik/mce/signal"),
                                       QStringLiteral("com.halvik.mce.signal"), QString::fromLatin1(member));
        forged.setArguments(arguments);
        QDBusConnection::systemBus().send(forged);
    }

    // As a member it starts after the base class is constructed and before the test body, so the
    // service is present when the sources are built.
    TestSupport::StandIn mce{"signals-standin", systemAddress(), "com.halvik.mce", MceConfig};
};

TEST_F(MceStandInsTest, ASourceTakesTheServicesAnswerThenFollowsOnlyTheServicesOwnSignals)
{
    QMceChargerType type;
    QMceBatteryLevel level;
    QMceChargerState state;
    // The spy is attached before the event loop runs, so the change from the service's first
    // answer is counted.
    QSignalSpy typeChanged(&type, &QMceChargerType::typeChanged);
    ASSERT_TRUE(spinUntil([&] { return type.valid() && level.valid(); }));
    EXPECT_EQ(type.type(), QMceChargerType::DCP);
    EXPECT_EQ(level.percent(), 57);
    // No answer from the service: unknown until it signals.
    EXPECT_FALSE(state.valid());

    forgedMceSignal("charger_type_ind", {QStringLiteral("none")});
    mceSignal("charger_type_ind", {QStringLiteral("no such type")});
    // Sent last as a marker: D-Bus keeps the order of messages, so once the charger state is
    // valid, the two earlier charger type signals have had their chance to act.
    mceSignal("charger_state_ind", {QStringLiteral("on")});
    ASSERT_TRUE(spinUntil([&] { return state.valid(); }));
    EXPECT_TRUE(state.charging());
    EXPECT_EQ(type.type(), QMceChargerType::DCP);
    // The one change is the first answer, dcp. Neither the signal from a foreign sender nor the
    // unknown type name may add another.
    EXPECT_EQ(typeChanged.count(), 1);
}

TEST_F(MceStandInsTest, EachSourceReadsItsSignal)
{
    QMceBatteryStatus status;
    QMcePowerSaveMode powerSave;
    QMceDisplay display;
    QMceTkLock tkLock;
    QMceCallState call;
    // The sources above are built before anything is emitted, since a signal sent while nobody
    // listens is lost.
    mceSignal("battery_status_ind", {QStringLiteral("low")});
    mceSignal("psm_state_ind", {true});
    mceSignal("display_status_ind", {QStringLiteral("off")});
    mceSignal("tklock_mode_ind", {QStringLiteral("locked")});
    // This signal carries two values, the call's state and then its type.
    mceSignal("sig_call_state_ind", {QStringLiteral("active"), QStringLiteral("emergency")});
    ASSERT_TRUE(spinUntil(
        [&] { return status.valid() && powerSave.valid() && display.valid() && tkLock.valid() && call.valid(); }));
    EXPECT_EQ(status.status(), QMceBatteryStatus::Low);
    EXPECT_TRUE(powerSave.active());
    EXPECT_EQ(display.state(), QMceDisplay::DisplayOff);
    EXPECT_TRUE(tkLock.locked());
    EXPECT_EQ(call.state(), QMceCallState::Active);
    EXPECT_EQ(call.type(), QMceCallState::Emergency);
}

TEST(UsbModeNames, NoneIsEmpty)
{
    // An empty name could not be told from the empty target mode that QUsbModed gives before its
    // service has answered.
    for (const QString *mode :
         {&QUsbMode::Mode::Undefined, &QUsbMode::Mode::Ask, &QUsbMode::Mode::Charging, &QUsbMode::Mode::Charger,
          &QUsbMode::Mode::MTP, &QUsbMode::Mode::Developer, &QUsbMode::Mode::PCSuite, &QUsbMode::Mode::MassStorage,
          &QUsbMode::Mode::Adb, &QUsbMode::Mode::Diag, &QUsbMode::Mode::Host, &QUsbMode::Mode::ConnectionSharing,
          &QUsbMode::Mode::Busy})
        EXPECT_FALSE(mode->isEmpty());
}

TEST_F(MceStandInsTest, TheUsbTargetModeIsEmptyUntilTheServiceTellsIt)
{
    TestSupport::StandIn usbModed("signals-standin", systemAddress(), "com.halvik.usb_moded",
                                  R"({"name": "com.halvik.usb_moded",
        "objects": [{"path": "/com/halvik/usb_moded", "interface": "com.halvik.usb_moded",
                     "methods": {"get_target_state": {"out": "s"}}}],
        "methods": {"get_target_state": {"reply": "mtp_mode"}}})");
    QUsbModed modes;
    QSignalSpy changed(&modes, &QUsbModed::targetModeChanged);
    // The event loop has not run yet, so the answer mtp_mode cannot have been taken. It comes as
    // the first change, and the signal below makes the second.
    EXPECT_TRUE(modes.targetMode().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(modes.targetMode(), QUsbMode::Mode::MTP);

    emitFrom(QStringLiteral("com.halvik.usb_moded"), QStringLiteral("/com/halvik/usb_moded"),
             QStringLiteral("com.halvik.usb_moded"), QStringLiteral("sig_usb_target_state_ind"),
             {QUsbMode::Mode::Charging});
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(modes.targetMode(), QUsbMode::Mode::Charging);
}

} // namespace
