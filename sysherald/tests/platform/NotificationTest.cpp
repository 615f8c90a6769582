#include "RuntimeBuses.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <tuvonotifications-qt5/notification.h>

namespace {

class NotificationTest : public RuntimeBusTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<TestSupport::StandIn>(
            "notifications-standin", sessionAddress(), "org.freedesktop.Notifications", R"({"ownStandardName": true})");
    }

    // The result keeps the order of the record, so an index into it is the position among the
    // calls of that member.
    std::vector<boost::json::object> calls(const std::string &member) const
    {
        std::vector<boost::json::object> result;
        for (auto &record : server->records()) {
            if (record.at("member").as_string() == member)
                result.push_back(std::move(record));
        }
        return result;
    }

    // Publishes past the class with another x-tuvo-owner hint, so that the lists have a foreign
    // notification to leave out. Gives the new id, or 0 when the reply holds none.
    static uint notifyAsAnotherProgram(const QString &category)
    {
        QDBusMessage notify = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The 0 asks for a new notification and the -1 leaves the timeout to the server; "theirs"
        // is the body, after an empty icon and summary.
        notify.setArguments({QStringLiteral("other"), 0u, QString(), QString(), QStringLiteral("theirs"), QStringList(),
                             QVariantMap{{QStringLiteral("category"), category},
                                         {QStringLiteral("x-tuvo-owner"), QStringLiteral("another-program")}},
                             -1});
        return QDBusConnection::sessionBus().call(notify).arguments().value(0).toUInt();
    }

    std::unique_ptr<TestSupport::StandIn> server;
};

TEST_F(NotificationTest, PublishSendsEverySettingAndKeepsTheServersId)
{
    Notification notification;
    notification.setAppName(QStringLiteral("App"));
    notification.setAppIcon(QStringLiteral("icon-app"));
    notification.setIcon(QStringLiteral("icon-own"));
    notification.setSummary(QStringLiteral("Summary"));
    notification.setBody(QStringLiteral("Body"));
    notification.setPreviewSummary(QStringLiteral("Preview"));
    notification.setCategory(QStringLiteral("x-example.category"));
    notification.setUrgency(2);
    notification.setIsTransient(true);
    notification.setHintValue(QStringLiteral("Path"), QStringLiteral("/dev/1"));
    notification.setRemoteActions({Notification::remoteAction(
        QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("com.vinta.settings"),
        QStringLiteral("/com/vinta/settings/ui"), QStringLiteral("com.vinta.settings.ui"), QStringLiteral("showPage"),
        {QStringLiteral("system_settings/system/storage")})});
    notification.publish();
    EXPECT_EQ(notification.replacesId(), 1u);
    notification.setBody(QStringLiteral("Changed"));
    notification.publish();
    // Publishing again must update the same notification: the first call sends 0 and gets id 1,
    // the second sends 1 and keeps it.
    EXPECT_EQ(notification.replacesId(), 1u);

    const auto notifies = calls("Notify");
    ASSERT_EQ(notifies.size(), 2u);
    const auto &args = notifies[0].at("args").as_array();
    EXPECT_EQ(args.at(0), "App");
    EXPECT_EQ(args.at(1), 0);
    EXPECT_EQ(args.at(2), "icon-app");
    EXPECT_EQ(args.at(3), "Summary");
    EXPECT_EQ(args.at(4), "Body");
    // Actions go over D-Bus as a flat list that alternates key and label.
    EXPECT_EQ(args.at(5), boost::json::array({"default", "Open"}));
    const auto &hints = args.at(6).as_object();
    EXPECT_EQ(hints.at("image-path"), "icon-own");
    EXPECT_EQ(hints.at("x-tuvo-preview-summary"), "Preview");
    EXPECT_EQ(hints.at("category"), "x-example.category");
    EXPECT_EQ(hints.at("urgency"), 2);
    EXPECT_EQ(hints.at("transient"), true);
    EXPECT_EQ(hints.at("Path"), "/dev/1");
    // Only the target is compared; the encoded arguments follow the last space and are left
    // unchecked.
    EXPECT_TRUE(hints.at("x-tuvo-remote-action-default")
                    .as_string()
                    .starts_with("com.vinta.settings /com/vinta/settings/ui com.vinta.settings.ui showPage "));
    EXPECT_EQ(notifies[1].at("args").as_array().at(1), 1);
}

TEST_F(NotificationTest, AFreshObjectClosesByIdAndTheListsHoldOnlyThisProgramsNotifications)
{
    Notification mine;
    mine.setCategory(QStringLiteral("x-example.a"));
    mine.setHintValue(QStringLiteral("Path"), QStringLiteral("/dev/7"));
    mine.publish();
    Notification other;
    other.setCategory(QStringLiteral("x-example.b"));
    other.publish();
    // Shares its category with the first notification, so a list filtered by category alone would
    // hold two entries instead of one.
    notifyAsAnotherProgram(QStringLiteral("x-example.a"));

    QList<QObject *> byCategory = Notification::notificationsByCategory(QStringLiteral("x-example.a"));
    ASSERT_EQ(byCategory.size(), 1);
    auto *found = qobject_cast<Notification *>(byCategory.at(0));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->replacesId(), mine.replacesId());
    EXPECT_EQ(found->hintValue(QStringLiteral("Path")).toString(), QStringLiteral("/dev/7"));
    EXPECT_EQ(found->category(), QStringLiteral("x-example.a"));
    // The listed objects belong to the caller, who has to delete them.
    qDeleteAll(byCategory);

    QList<QObject *> all = Notification::notifications();
    // The server holds three notifications by now, and the foreign one must not be listed.
    EXPECT_EQ(all.size(), 2);
    qDeleteAll(all);

    Notification closer;
    // The id alone is enough to close: this object never published anything itself.
    closer.setReplacesId(other.replacesId());
    closer.close();
    const auto closes = calls("CloseNotification");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].at("args").as_array().at(0), other.replacesId());

    Notification unpublished;
    unpublished.close();
    // Closing an object without an id sends nothing, so the count stays at the one close made
    // above.
    EXPECT_EQ(calls("CloseNotification").size(), 1u);
}

TEST_F(NotificationTest, ClosedComesOnlyForTheObjectsOwnNotification)
{
    Notification first, second;
    first.publish();
    second.publish();
    QSignalSpy firstClosed(&first, &Notification::closed);
    QSignalSpy secondClosed(&second, &Notification::closed);
    QDBusMessage close = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("ru.zyl.Talvor.StandIn.NotificationsControl"), QStringLiteral("sendNotificationClosed"));
    close.setArguments({second.replacesId(), 2u});
    ASSERT_EQ(QDBusConnection::sessionBus().call(close).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] { return secondClosed.count() > 0; }));
    EXPECT_EQ(secondClosed.at(0).at(0).toUInt(), 2u);
    // Checked only after the other object has received its signal, so that an empty count means
    // more than a signal still under way.
    EXPECT_EQ(firstClosed.count(), 0);
}

TEST_F(NotificationTest, AServerThatIsGoneLeavesTheIdAndListsNothing)
{
    server.reset();
    Notification notification;
    notification.publish();
    EXPECT_EQ(notification.replacesId(), 0u);
    EXPECT_TRUE(Notification::notifications().isEmpty());
}

} // namespace
