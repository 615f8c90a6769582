#include "devicestate/DeviceState.h"
#include "devicestate/DisplayStateMonitor.h"
#include "devicestate/Thermal.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <new>

namespace {

using State = ::DeviceState::DeviceState;
using Display = ::DeviceState::DisplayStateMonitor;
using ThermalSource = ::DeviceState::Thermal;
using Indication = State::StateIndication;
using SysheraldTest::NotifierTest;
using namespace SysheraldTest::Names;

class DeviceStateTest : public NotifierTest {
protected:
    void SetUp() override
    {
        dsme = source("com.halvik.dsme");
        thermal = source("com.halvik.thermalmanager");
        // One receiver for the whole test, as the program's notifiers hold theirs: the subscription
        // is made once rather than for every case.
        QObject::connect(&state, &State::systemStateChanged, [this](Indication what) { received.push_back(what); });
    }

    /// The indications `state` gives for one signal, up to the shutdown indication sent after it as a
    /// barrier.
    std::vector<Indication> indicationsOf(const QString &sender, const QString &path, const QString &interface,
                                          const QString &member, const QVariantList &arguments)
    {
        received.clear();
        emitFrom(sender, path, interface, member, arguments);
        emitFrom(Dsme, DsmePath, DsmeInterface, QStringLiteral("shutdown_ind"), {});
        spinUntil([&] { return !received.empty() && received.back() == State::ShutdownRequested; });
        std::vector<Indication> result = received;
        if (!result.empty())
            result.pop_back();
        return result;
    }

    std::unique_ptr<TestSupport::StandIn> dsme, thermal;
    State state;
    std::vector<Indication> received;
};

TEST_F(DeviceStateTest, TurnsEachIndicationIntoItsStateAndIgnoresTheRest)
{
    struct Case {
        const char *member;
        QVariantList arguments;
        std::vector<Indication> expected;
    };
    const std::vector<Case> cases = {
        {"save_unsaved_data_ind", {}, {State::SaveUnsavedData}},
        {"battery_empty_ind", {}, {State::BatteryEmptyShutdown}},
        {"state_req_denied_ind", {"shutdown", "usb"}, {State::ShutdownBlockedByUsb}},
        {"state_req_denied_ind", {"reboot", "usb"}, {State::RebootBlockedByUsb}},
        {"state_req_denied_ind", {"poweroff", "usb"}, {}},
        {"state_req_denied_ind", {"shutdown", "charger"}, {}},
        {"state_req_denied_ind", {"shutdown", "USB"}, {}},
        {"state_change_ind", {"REBOOT"}, {State::RebootRequested}},
        {"state_change_ind", {"reboot"}, {}},
        {"state_change_ind", {"SHUTDOWN"}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(indicationsOf(Dsme, DsmePath, DsmeInterface, QString::fromLatin1(c.member), c.arguments), c.expected)
            << c.member << " " << c.arguments.value(0).toString().toStdString() << " "
            << c.arguments.value(1).toString().toStdString();
    }
    const QString thermalInterface = QStringLiteral("com.halvik.thermalmanager");
    const QString thermalMember = QStringLiteral("thermal_state_change_ind");
    EXPECT_EQ(indicationsOf(ThermalManager, ThermalPath, thermalInterface, thermalMember, {"fatal"}),
              std::vector<Indication>{State::ThermalFatal});
    EXPECT_TRUE(indicationsOf(ThermalManager, ThermalPath, thermalInterface, thermalMember, {"alert"}).empty());
    // Only the device-state manager itself is heard.
    auto impostor = source("org.example.Impostor");
    EXPECT_TRUE(indicationsOf(QStringLiteral("org.example.Impostor"), DsmePath, DsmeInterface, "battery_empty_ind", {})
                    .empty());
}

TEST_F(DeviceStateTest, UserSwitchesAreHeardOnlyWhileTheStateHasReceiversAndOnceTheUserManagerAppears)
{
    // A receiver of nextUserChanged alone subscribes nothing.
    State quiet;
    QSignalSpy quietUsers(&quiet, &State::nextUserChanged);

    // The user manager appears after the subscription: its switch signals are connected then.
    QSignalSpy users(&state, &State::nextUserChanged);
    std::vector<Indication> indications;
    QObject::connect(&state, &State::systemStateChanged, [&](Indication what) { indications.push_back(what); });
    TestSupport::StandIn userManager("usermanager-standin", systemAddress(), "org.kestraneos.usermanager");
    // A watcher of the manager's own name may hear of it before the state's watcher does. The bus
    // tells of names in the order they change hands and the notices reach this thread in that order:
    // once a name taken after the manager's is seen here, the state has connected to the manager.
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString barrier = QStringLiteral("org.example.UserManagerBarrier");
    QDBusServiceWatcher barrierWatcher(barrier, bus, QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy seen(&barrierWatcher, &QDBusServiceWatcher::serviceRegistered);
    ASSERT_TRUE(bus.registerService(barrier));
    ASSERT_TRUE(spinUntil([&] { return seen.count() > 0; }));
    bus.unregisterService(barrier);

    const QString service = QStringLiteral("org.kestraneos.usermanager");
    QDBusMessage about = QDBusMessage::createMethodCall(service, "/", "ru.zyl.Talvor.StandIn.UserManagerControl",
                                                        "sendAboutToChangeCurrentUser");
    about.setArguments({100001u});
    ASSERT_EQ(QDBusConnection::systemBus().call(about).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] { return indications.size() >= 1; }));
    ASSERT_EQ(users.count(), 1);
    EXPECT_EQ(users.at(0).at(0).toUInt(), 100001u);
    EXPECT_EQ(indications.at(0), State::UserSwitchStarting);

    QDBusMessage failed = QDBusMessage::createMethodCall(service, "/", "ru.zyl.Talvor.StandIn.UserManagerControl",
                                                         "sendCurrentUserChangeFailed");
    failed.setArguments({100001u});
    ASSERT_EQ(QDBusConnection::systemBus().call(failed).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] { return indications.size() >= 2; }));
    EXPECT_EQ(indications.at(1), State::UserSwitchAborted);
    EXPECT_EQ(quietUsers.count(), 0);
}

TEST_F(DeviceStateTest, DisplayAndThermalGettersMapAnswersExactly)
{
    struct Case {
        const char *display;
        Display::DisplayState expected;
    };
    for (const Case &c : {Case{"on", Display::DisplayOn}, Case{"dimmed", Display::DisplayDimmed},
                          Case{"off", Display::DisplayOff}, Case{"On", Display::DisplayUnknown}}) {
        auto mce = source("com.halvik.mce",
                          R"([{"path": "/com/halvik/mce/request", "interface": "com.halvik.mce.request",
                               "methods": {"get_display_status": {"out": "s"}}}])",
                          std::string(R"({"get_display_status": {"reply": ")") + c.display + "\"}}");
        EXPECT_EQ(Display().currentDisplayState(), c.expected) << c.display;
    }
    EXPECT_EQ(Display().currentDisplayState(), Display::DisplayUnknown);

    thermal.reset();
    EXPECT_EQ(ThermalSource().currentThermalState(), ThermalSource::ThermalUnavailable);
    for (const auto &[answer, expected] :
         std::vector<std::pair<std::string, ThermalSource::ThermalState>>{{"low", ThermalSource::ThermalLow},
                                                                          {"alert", ThermalSource::ThermalAlert},
                                                                          {"fatal", ThermalSource::ThermalUnknown}}) {
        thermal = source("com.halvik.thermalmanager",
                         R"([{"path": "/com/halvik/thermalmanager", "interface": "com.halvik.thermalmanager",
                              "methods": {"get_thermal_state": {"out": "s"}}}])",
                         R"({"get_thermal_state": {"reply": ")" + answer + "\"}}");
        EXPECT_EQ(ThermalSource().currentThermalState(), expected) << answer;
        thermal.reset();
    }
}

} // namespace

namespace {

/// Connects receivers to `signal` one after another and destroys each while it is connected, which
/// drops the watcher's subscription with one of Qt's signal-slot locks held. The receivers lie in
/// consecutive slots of one buffer: QObject's size and the count of Qt's locks (131) are coprime, so
/// they meet every lock, the D-Bus connection's and the watcher's own among them.
template <typename Watcher, typename Signal>
void destroyConnectedReceivers(Watcher &watcher, Signal signal)
{
    constexpr std::size_t Count = 140;
    alignas(QObject) static unsigned char storage[sizeof(QObject) * Count];
    for (std::size_t i = 0; i < Count; ++i) {
        auto *receiver = new (storage + i * sizeof(QObject)) QObject;
        QObject::connect(&watcher, signal, receiver, [] {});
        receiver->~QObject();
    }
}

TEST_F(DeviceStateTest, ReceiversDestroyedWhileConnectedNeitherHangNorSilenceTheWatchers)
{
    auto mce = source("com.halvik.mce");
    Display display;
    ThermalSource thermalSource;
    State fresh;
    destroyConnectedReceivers(display, &Display::displayStateChanged);
    destroyConnectedReceivers(thermalSource, &ThermalSource::thermalChanged);
    destroyConnectedReceivers(fresh, &State::systemStateChanged);

    // Each watcher hears its signal again once it has a receiver.
    std::vector<Display::DisplayState> displays;
    std::vector<ThermalSource::ThermalState> thermals;
    std::vector<Indication> states;
    QObject::connect(&display, &Display::displayStateChanged, [&](auto state) { displays.push_back(state); });
    QObject::connect(&thermalSource, &ThermalSource::thermalChanged, [&](auto state) { thermals.push_back(state); });
    QObject::connect(&fresh, &State::systemStateChanged, [&](Indication what) { states.push_back(what); });
    emitFrom(Mce, QStringLiteral("/com/halvik/mce/signal"), QStringLiteral("com.halvik.mce.signal"),
             QStringLiteral("display_status_ind"), {QStringLiteral("dimmed")});
    emitFrom(ThermalManager, ThermalPath, QStringLiteral("com.halvik.thermalmanager"),
             QStringLiteral("thermal_state_change_ind"), {QStringLiteral("alert")});
    emitFrom(Dsme, DsmePath, DsmeInterface, QStringLiteral("shutdown_ind"), {});
    ASSERT_TRUE(spinUntil([&] { return !displays.empty() && !thermals.empty() && !states.empty(); }));
    EXPECT_EQ(displays, std::vector<Display::DisplayState>{Display::DisplayDimmed});
    EXPECT_EQ(thermals, std::vector<ThermalSource::ThermalState>{ThermalSource::ThermalAlert});
    EXPECT_EQ(states, std::vector<Indication>{State::ShutdownRequested});
}

} // namespace
