#include "QVariantMapMap.h"
#include "UsbAudioNotifier.h"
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
        registerQVariantMapMap();
        audio = source("ru.talvoros.UsbAudio1", "[]", "{}", true);
    }

    void added(const QString &path, const QVariantMap &device)
    {
        QVariantMapMap interfaces;
        if (!device.isEmpty())
            interfaces.insert(QStringLiteral("ru.talvoros.UsbAudio1.Device"), device);
        emitFrom(UsbAudio, AudioManagerPath, ObjectManager, QStringLiteral("InterfacesAdded"),
                 {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(interfaces)}, true);
    }

    std::unique_ptr<TestSupport::StandIn> audio;
};

TEST_F(UsbAudioNotifierTest, EachDeviceGetsItsKindAndIconAndItsNotificationsGoWithIt)
{
    UsbAudioNotifier notifier;
    added("/ru/talvoros/UsbAudio1/card1", {{"Name", "Desk Speaker"}, {"CurrentProfile", QVariant::fromValue(3u)}});
    added("/ru/talvoros/UsbAudio1/card2", {{"Name", "Odd"}, {"CurrentProfile", QVariant::fromValue(7u)}});
    added("/ru/talvoros/UsbAudio1/card3", {});
    const auto notifies = waitForCalls("Notify", 3);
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
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 2);
    EXPECT_EQ(calls("Notify").size(), 3u);
}

} // namespace
