#include "ShutdownNotifier.h"
#include "ThermalNotifier.h"
#include "support/Process.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using SysheraldTest::body;
using SysheraldTest::hint;
using SysheraldTest::NotifierTest;
using namespace SysheraldTest::Names;

// Argument 2 of Notify is the application icon, which is separate from the "image-path" hint; some
// notifications here are checked by the one, some by the other.
std::string appIcon(const boost::json::object &notify)
{
    return std::string(notify.at("args").as_array().at(2).as_string());
}

class ShutdownNotifierTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        dsme = source("com.halvik.dsme");
        thermal = source("com.halvik.thermalmanager");
    }

    void indicate(const char *member, const QVariantList &arguments = {})
    {
        emitFrom(Dsme, DsmePath, DsmeInterface, QString::fromLatin1(member), arguments);
    }

    std::unique_ptr<TestSupport::StandIn> dsme, thermal;
    // As a member it is constructed before SetUp() runs, so before the server and both sources own
    // their names. It has to pick up signals from services that appear after it.
    ShutdownNotifier notifier;
};

TEST_F(ShutdownNotifierTest, ARefusedShutdownForUsbIsShownButARefusedRebootIsNot)
{
    // Neither the refused reboot nor the unsaved-data indication may show anything. Both are sent
    // first, so a notification from either would come before the USB one and upset the checks on
    // the first call.
    indicate("state_req_denied_ind", {"reboot", "usb"});
    indicate("save_unsaved_data_ind");
    indicate("state_req_denied_ind", {"shutdown", "usb"});
    const auto notifies = waitForCalls("Notify", 1);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(hint(notifies[0], "image-path"), "icon-system-usb");
    EXPECT_EQ(hint(notifies[0], "x-tuvo-feedback"), "accessory_connected");
    EXPECT_EQ(hint(notifies[0], "transient"), true);
    EXPECT_EQ(body(notifies[0]), "Unplug the USB cable to shut down");
    EXPECT_EQ(notifies[0].at("args").as_array().at(0), "System");

    indicate("battery_empty_ind");
    // The state "fatal" is announced as a shutdown by this notifier. emitFrom() returns only after
    // its source has answered, so the battery indication is emitted before this one and the
    // indexes 1 and 2 below rely on that order.
    emitFrom(ThermalManager, ThermalPath, QStringLiteral("com.halvik.thermalmanager"),
             QStringLiteral("thermal_state_change_ind"), {"fatal"});
    const auto all = waitForCalls("Notify", 3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(hint(all[1], "image-path"), "icon-system-battery");
    EXPECT_EQ(hint(all[1], "x-tuvo-feedback"), "battery_empty");
    EXPECT_EQ(appIcon(all[2]), "icon-system-warning");
    EXPECT_EQ(body(all[2]), "The device is too hot. Shutting down.");
}

class ThermalNotifierTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        // get_thermal_state answers "warning" for the whole test whatever thermalState() emits, so
        // a notifier that asks at its start sees a warning.
        thermal = source("com.halvik.thermalmanager",
                         R"([{"path": "/com/halvik/thermalmanager", "interface": "com.halvik.thermalmanager",
                              "methods": {"get_thermal_state": {"out": "s"}}}])",
                         R"({"get_thermal_state": {"reply": "warning"}})");
    }

    /// The mode-control service answering the display state `display`.
    void mceAnswering(const char *display)
    {
        mce.reset();
        mce = source("com.halvik.mce",
                     R"([{"path": "/com/halvik/mce/request", "interface": "com.halvik.mce.request",
                          "methods": {"get_display_status": {"out": "s"}}}])",
                     std::string(R"({"get_display_status": {"reply": ")") + display + "\"}}");
    }

    void thermalState(const char *state)
    {
        emitFrom(ThermalManager, ThermalPath, QStringLiteral("com.halvik.thermalmanager"),
                 QStringLiteral("thermal_state_change_ind"), {QString::fromLatin1(state)});
    }

    void display(const char *state)
    {
        emitFrom(Mce, QStringLiteral("/com/halvik/mce/signal"), QStringLiteral("com.halvik.mce.signal"),
                 QStringLiteral("display_status_ind"), {QString::fromLatin1(state)});
    }

    /// Waits until the mode-control service has answered `count` display questions: what came before
    /// has been handled.
    void waitForDisplayQuestions(std::size_t count)
    {
        ASSERT_TRUE(spinUntil([&] { return mce->records().size() >= count; }));
    }

    /// Sends the thermal manager's indication from a connection of its own that owns no name, as
    /// nobody where the test may switch users; returns once the bus has routed it.
    static void strangerIndicates(const char *state)
    {
        const std::string address = systemAddress();
        // Python's "-c" takes the script as text and passes on what follows it: the bus address
        // becomes sys.argv[1] and the state sys.argv[2].
        std::vector<std::string> argv{"/usr/bin/python3", "-c", R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
signal = dbus.lowlevel.SignalMessage('/com/halvik/thermalmanager', 'com.halvik.thermalmanager',
                                     'thermal_state_change_ind')
signal.append(sys.argv[2], signature='s')
bus.send_message(signal)
# The bus handles one connection's messages in order: once this is answered, the signal is on its way.
bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'GetId', '', [])
)",
                                      address, state};
        if (::geteuid() == 0) {
            // Cuts the socket's path out of an address of the form "unix:path=..." and opens its
            // directory to others. Without that, user 65534 could not reach the socket.
            std::filesystem::permissions(std::filesystem::path(address.substr(address.find('=') + 1)).parent_path(),
                                         std::filesystem::perms(0755));
            // Put in front of the Python command, so setpriv drops the user, group and
            // supplementary groups and then runs the script.
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        const auto sent = TestSupport::Process::run(argv);
        // A failure here ends only this helper, not the test that called it.
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
    }

    std::unique_ptr<TestSupport::StandIn> thermal, mce;
};

TEST_F(ThermalNotifierTest, AWarningWhileTheDisplayIsOffIsShownAgainWhenItComesOn)
{
    mceAnswering("off");
    ThermalNotifier notifier;
    // The warning is published even with the display off; turning the display on later repeats it,
    // as the user could not have seen the first.
    thermalState("warning");
    auto notifies = waitForCalls("Notify", 1);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(body(notifies[0]), "The device is getting hot");
    EXPECT_EQ(hint(notifies[0], "x-tuvo-feedback"), "general_warning");
    EXPECT_EQ(appIcon(notifies[0]), "icon-system-warning");

    // The answer is changed before the signal is sent, so a question asked because of the signal
    // already gets "on".
    mceAnswering("on");
    display("on");
    notifies = waitForCalls("Notify", 2);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(body(notifies[1]), "The device is getting hot");

    // Seen once with the display on: dimming and coming back gives nothing new.
    display("dimmed");
    display("on");
    thermalState("normal");
    // No further notification is expected, so there is none to wait for; the questions answered
    // show that the notifier has got through the signals above before the count is taken.
    waitForDisplayQuestions(2);
    EXPECT_EQ(calls("Notify").size(), 2u);
}

TEST_F(ThermalNotifierTest, EachThermalStateHasItsWarningOrNone)
{
    mceAnswering("on");
    ThermalNotifier notifier;
    // The display is on at the start: the thermal manager's current state is applied.
    waitForCalls("Notify", 1);
    // Only three of these five add a notification: "alert" gives very hot, "low" too cold and
    // "warning" getting hot, while "normal" and "overheated" give none. With the one from the
    // start that makes four.
    for (const char *state : {"alert", "normal", "low", "overheated", "warning"})
        thermalState(state);
    waitForDisplayQuestions(7);
    const auto notifies = calls("Notify");
    ASSERT_EQ(notifies.size(), 4u);
    EXPECT_EQ(body(notifies[0]), "The device is getting hot");
    EXPECT_EQ(body(notifies[1]), "The device is very hot");
    EXPECT_EQ(body(notifies[2]), "The device is too cold");
    EXPECT_EQ(body(notifies[3]), "The device is getting hot");
}

TEST_F(ThermalNotifierTest, AThermalIndicationFromAStrangerIsIgnored)
{
    mceAnswering("on");
    ThermalNotifier notifier;
    waitForCalls("Notify", 1);
    // Had this been accepted, the second notification would read "The device is very hot" instead
    // of the text for "low".
    strangerIndicates("alert");
    // The thermal manager's own indication comes after the stranger's and is the next one shown.
    thermalState("low");
    const auto notifies = waitForCalls("Notify", 2);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(body(notifies[1]), "The device is too cold");
}

} // namespace
