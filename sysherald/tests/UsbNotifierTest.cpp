#include "QVariantMapMap.h"
#include "UsbAudioNotifier.h"
#include "UsbDeviceNotifier.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <QDBusObjectPath>
#include <gtest/gtest.h>

namespace {

using SysheraldTest::hint;
using SysheraldTest::NotifierTest;

const QString UsbAudio = QStringLiteral("ru.talvoros.UsbAudio1");
const QString AudioManagerPath = QStringLiteral("/ru/talvoros/UsbAudio1/ObjectManager");
const QString ObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");

class UsbAudioNotifierTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        // QtDBus can marshal a nested map type only once it is registered, so this comes before
        // the first signal that carries one.
        registerQVariantMapMap();
        audio = source("ru.talvoros.UsbAudio1", "[]", "{}", true);
    }

    // An empty device leaves the outer map empty too, so the signal then names a path with no
    // interface at all. The final true matches the one given to source() in SetUp.
    void added(const QString &path, const QVariantMap &device)
    {
        QVariantMapMap interfaces;
        if (!device.isEmpty())
            interfaces.insert(QStringLiteral("ru.talvoros.UsbAudio1.Device"), device);
        emitFrom(UsbAudio, AudioManagerPath, ObjectManager, QStringLiteral("InterfacesAdded"),
                 {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(interfaces)}, true);
    }

    // Held by pointer because it can be made only after the base fixture is set up.
    std::unique_ptr<TestSupport::StandIn> audio;
};

TEST_F(UsbAudioNotifierTest, EachDeviceGetsItsKindAndIconAndItsNotificationsGoWithIt)
{
    UsbAudioNotifier notifier;
    added("/ru/talvoros/UsbAudio1/card1", {{"Name", "Desk Speaker"}, {"CurrentProfile", QVariant::fromValue(3u)}});
    added("/ru/talvoros/UsbAudio1/card2", {{"Name", "Odd"}, {"CurrentProfile", QVariant::fromValue(7u)}});
    // With no properties there is no name, which is why the expected body for card3 starts with a
    // space.
    added("/ru/talvoros/UsbAudio1/card3", {});
    const auto notifies = waitForCalls("Notify", 3);
    // The loop below indexes three entries, so a shorter list has to end the test here.
    ASSERT_EQ(notifies.size(), 3u);
    struct Expected {
        const char *body;
        const char *icon;
        const char *path;
    };
    const Expected expected[] = {
        {"Desk Speaker connected: sound bar", "image://theme/icon-s-accessory-speaker", "/ru/talvoros/UsbAudio1/card1"},
        {"Odd connected: audio device", "image://theme/icon-s-sound", "/ru/talvoros/UsbAudio1/card2"},
        {" connected: audio device", "image://theme/icon-s-sound", "/ru/talvoros/UsbAudio1/card3"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        // Notify's arguments are ordered as app name, replaced id, icon, summary, body, actions,
        // hints and timeout, so 2 is the icon and 4 the body.
        const auto &args = notifies[i].at("args").as_array();
        EXPECT_EQ(args.at(4), expected[i].body);
        EXPECT_EQ(args.at(2), expected[i].icon);
        EXPECT_EQ(hint(notifies[i], "Path"), expected[i].path);
        EXPECT_EQ(hint(notifies[i], "urgency"), 2);
        EXPECT_EQ(hint(notifies[i], "category"), nullptr);
    }

    emitFrom(UsbAudio, AudioManagerPath, ObjectManager, QStringLiteral("InterfacesRemoved"),
             {QVariant::fromValue(QDBusObjectPath("/ru/talvoros/UsbAudio1/card2")), QStringList()}, true);
    const auto closes = waitForCalls("CloseNotification", 1);
    ASSERT_EQ(closes.size(), 1u);
    // The device card2 was announced by the second Notify, so its notification has id 2.
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 2);
    // Removing an audio device only closes its notification; no further Notify is expected.
    EXPECT_EQ(calls("Notify").size(), 3u);
}

const QString Portgate = QStringLiteral("ru.talvoros.DevicePortgate1");
const QString UsbManagerPath = QStringLiteral("/ru/talvoros/DevicePortgate1/Usb");
const QString UsbDevice = QStringLiteral("ru.talvoros.DevicePortgate1.UsbDevice");

// The device allow-list daemon's USB object manager, with one device present from the start.
class UsbDeviceNotifierTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        registerQVariantMapMap();
        portgate = source("ru.talvoros.DevicePortgate1",
                          R"([{"path": "/ru/talvoros/DevicePortgate1/Usb", "objectManager": true},
                              {"path": "/ru/talvoros/DevicePortgate1/Usb/early",
                               "interface": "ru.talvoros.DevicePortgate1.UsbDevice",
                               "properties": {"VendorId": "0781"}}])");
    }

    void plugged(const QString &path, const QString &product)
    {
        // A null product still announces the UsbDevice interface, but with an empty property map.
        // An empty string that is not null would be sent as a Product.
        QVariantMapMap interfaces{{UsbDevice, product.isNull() ? QVariantMap() : QVariantMap{{"Product", product}}}};
        emitFrom(Portgate, UsbManagerPath, ObjectManager, QStringLiteral("InterfacesAdded"),
                 {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(interfaces)});
    }

    void unplugged(const QString &path)
    {
        emitFrom(Portgate, UsbManagerPath, ObjectManager, QStringLiteral("InterfacesRemoved"),
                 {QVariant::fromValue(QDBusObjectPath(path)), QStringList{UsbDevice}});
    }

    static std::string body(const boost::json::object &notify)
    {
        return std::string(notify.at("args").as_array().at(4).as_string());
    }

    std::unique_ptr<TestSupport::StandIn> portgate;
};

TEST_F(UsbDeviceNotifierTest, APluggedDeviceIsConnectedThenItsNotificationMakesWayForDisconnected)
{
    UsbDeviceNotifier notifier;
    const QString stick = QStringLiteral("/ru/talvoros/DevicePortgate1/Usb/stick");
    plugged(stick, QStringLiteral("Stick"));
    auto notifies = waitForCalls("Notify", 1);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(body(notifies[0]), "USB device connected: Stick");
    EXPECT_EQ(notifies[0].at("args").as_array().at(2), "image://theme/icon-m-usb");
    EXPECT_EQ(hint(notifies[0], "Path"), stick.toStdString().c_str());

    unplugged(stick);
    notifies = waitForCalls("Notify", 2);
    ASSERT_EQ(notifies.size(), 2u);
    // This reads the record without waiting, so the close must already have been made when the
    // second Notify is seen: the old notification goes before the new one comes.
    const auto closes = calls("CloseNotification");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 1);
    EXPECT_EQ(body(notifies[1]), "USB device disconnected: Stick");
    EXPECT_EQ(hint(notifies[1], "Path"), stick.toStdString().c_str());
}

TEST_F(UsbDeviceNotifierTest, DevicesPresentAtStartOrAddedTwiceOrUnknownAreHandledByTheirPath)
{
    UsbDeviceNotifier notifier;
    EXPECT_TRUE(calls("Notify").empty()) << "devices present at start are not announced";

    const QString twice = QStringLiteral("/ru/talvoros/DevicePortgate1/Usb/twice");
    plugged(twice, QString());
    plugged(twice, QString());
    unplugged(QStringLiteral("/ru/talvoros/DevicePortgate1/Usb/unknown"));
    unplugged(twice);
    unplugged(QStringLiteral("/ru/talvoros/DevicePortgate1/Usb/early"));
    // Two additions and the removals of twice and early make four; the unknown path must add none.
    const auto notifies = waitForCalls("Notify", 4);
    ASSERT_EQ(notifies.size(), 4u);
    EXPECT_EQ(body(notifies[0]), "USB device connected: Unknown device");
    EXPECT_EQ(body(notifies[1]), "USB device connected: Unknown device");
    EXPECT_EQ(body(notifies[2]), "USB device disconnected: Unknown device");
    // The early device has a VendorId but no Product, and its text ends after the colon instead of
    // saying "Unknown device" as for a device plugged in without one.
    EXPECT_EQ(body(notifies[3]), "USB device disconnected: ");
    // The path added twice was announced twice, and two closes are expected in all. The early
    // device was never announced as connected.
    EXPECT_EQ(calls("CloseNotification").size(), 2u);
}

} // namespace
