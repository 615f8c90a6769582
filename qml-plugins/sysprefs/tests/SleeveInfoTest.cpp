#include "SleeveInfo.h"
#include "SysPrefsFixtures.h"
#include "support/StandIn.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The phone-cover daemon is the stand-in on a private system bus.
class SleeveInfoTest : public testing::Test {
protected:
    void start(const std::string &config)
    {
        // Comes before SleeveInfo, which sends its first requests as soon as it is constructed.
        daemon =
            std::make_unique<TestSupport::StandIn>("sleeved-standin", bus.address(), SleeveInfo::ServiceName, config);
        info = std::make_unique<SleeveInfo>(bus.connection(), nullptr);
        idChanged = std::make_unique<QSignalSpy>(info.get(), &SleeveInfo::sleeveIdChanged);
        readyChanged = std::make_unique<QSignalSpy>(info.get(), &SleeveInfo::sleeveReadyChanged);
        // Both replies have come once a later call to the daemon is answered; only announced
        // changes count from here.
        bus.barrier(SleeveInfo::ServiceName);
        idChanged->clear();
        readyChanged->clear();
    }

    /// Has the daemon announce changed properties of `interfaceName`, and waits until they are handled.
    void announce(const QVariantMap &changed, const QString &interfaceName = SleeveInfo::InterfaceName)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(SleeveInfo::ServiceName, SleeveInfo::ObjectPath,
                                                           QStringLiteral("ru.zyl.Talvor.StandIn.SleevedControl"),
                                                           QStringLiteral("sendPropertiesChanged"));
        call << interfaceName << changed;
        // The blocking call does not deliver the signal to objects; the event loop run by
        // barrier() does, before the ping's answer.
        bus.call(call);
        bus.barrier(SleeveInfo::ServiceName);
    }

    // Declared first, so it is destroyed last, after the daemon and the object that use it.
    SysPrefsTests::ServiceBus bus{"sleeved-system"};
    std::unique_ptr<TestSupport::StandIn> daemon;
    std::unique_ptr<SleeveInfo> info;
    std::unique_ptr<QSignalSpy> idChanged;
    std::unique_ptr<QSignalSpy> readyChanged;
};

TEST_F(SleeveInfoTest, OnlyReadyOneIsReady)
{
    // Only 1 means ready: 2 is not zero and still gives false.
    for (const auto &[ready, expected] : {std::pair{1, true}, {2, false}, {0, false}}) {
        SCOPED_TRACE(ready);
        start(R"({"sleeveId": "cover-7", "ready": )" + std::to_string(ready) + "}");
        EXPECT_EQ(info->sleeveId(), QStringLiteral("cover-7"));
        EXPECT_EQ(info->sleeveReady(), expected);
        info.reset();
        daemon.reset();
    }
}

TEST_F(SleeveInfoTest, FollowsEachAnnouncedPropertyAlone)
{
    start(R"({"sleeveId": "cover-7", "ready": 1})");
    announce({{QStringLiteral("SLEEVEID"), QStringLiteral("cover-8")}});
    EXPECT_EQ(info->sleeveId(), QStringLiteral("cover-8"));
    EXPECT_TRUE(info->sleeveReady());
    EXPECT_EQ(readyChanged->count(), 0);

    announce({{QStringLiteral("Ready"), 2}});
    EXPECT_FALSE(info->sleeveReady());
    EXPECT_EQ(info->sleeveId(), QStringLiteral("cover-8"));
    // Counts run on since start(): one new id, and one turn from ready to not ready.
    EXPECT_EQ(idChanged->count(), 1);
    EXPECT_EQ(readyChanged->count(), 1);

    // The id is the same and Ready goes from 2 to 0, which both read as false, so neither signal
    // is due.
    announce({{QStringLiteral("SLEEVEID"), QStringLiteral("cover-8")}, {QStringLiteral("Ready"), 0}});
    EXPECT_EQ(idChanged->count(), 1);
    EXPECT_EQ(readyChanged->count(), 1);

    // The interface the signal names is not looked at.
    announce({{QStringLiteral("Ready"), 1}}, QStringLiteral("org.example.Other"));
    EXPECT_TRUE(info->sleeveReady());
}

TEST_F(SleeveInfoTest, AMissingDaemonLeavesNoCover)
{
    // Built without start(), so nobody owns the service name.
    info = std::make_unique<SleeveInfo>(bus.connection(), nullptr);
    QSignalSpy changed(info.get(), &SleeveInfo::sleeveIdChanged);
    // Both replies are errors; their watchers go once handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->findChildren<QObject *>().isEmpty(); }, 30000));
    EXPECT_TRUE(info->sleeveId().isEmpty());
    EXPECT_FALSE(info->sleeveReady());
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
