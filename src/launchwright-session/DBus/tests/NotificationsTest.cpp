// Applications' notifications through the real program: notify-send and launched lw-test-app instances
// post to "org.freedesktop.Notifications", the platform's notification server is its stand-in.
#include "Core/NotificationData.h"
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace json = boost::json;
using TestSupport::Process;

namespace {

const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationsInterface = QStringLiteral("org.freedesktop.Notifications");

class NotificationsTest : public LaunchwrightTest {
protected:
    QDBusConnection session = QDBusConnection::sessionBus();
    // Null until startServer() runs. notifies() dereferences it unchecked, so a test must start
    // the server before asking what was received.
    std::unique_ptr<TestSupport::StandIn> server;

    void startServer()
    {
        server = std::make_unique<TestSupport::StandIn>("notifications-standin", sessionAddress(),
                                                        "ru.talvoros.Notifications");
    }

    /// Starts an instance of `id`; its instance id and pid.
    std::pair<QString, int> startInstance(const QString &id)
    {
        const QDBusMessage reply = call(session, QStringLiteral("/ru/zyl/Launchwright/Control1"),
                                        QStringLiteral("ru.zyl.Launchwright.Control1"), QStringLiteral("StartDebug"),
                                        {id, QVariantMap{{"sandbox", false}}});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString() << log();
        const std::string instance = reply.arguments().value(0).toString().toStdString();
        // The instance's own record names it; the reply's details lack the pid of a numbered instance.
        int pid = 0;
        // Scans the ".rec" files, whose stem is the pid, for the one whose environment line
        // carries this instance id. The closing newline in the search text matters: without it
        // "org.test.multi" would also match the record of a further instance, whose id merely
        // begins that way. On a time-out the expectation fails but the pid is still returned, as
        // 0.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            for (const auto &entry : fs::directory_iterator(records)) {
                if (entry.path().extension() == ".rec" &&
                    readFile(entry.path()).find("env:TALVOR_APP_INSTANCE_ID=" + instance + '\n') != std::string::npos)
                    pid = std::stoi(entry.path().stem().string());
            }
            return pid != 0;
        })) << instance;
        return {QString::fromStdString(instance), pid};
    }

    /// What a posting instance recorded, once it holds `line`.
    std::string notifyRecord(int pid, const std::string &line)
    {
        // Declared outside the lambda so that the last content read serves both the failure
        // message and the return value. A time-out does not end the test, and the caller then gets
        // a text without `line`.
        std::string text;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            text = readFile(record(pid, ".notify"));
            return text.find(line) != std::string::npos;
        })) << "no \""
            << line << "\" in:\n"
            << text << log();
        return text;
    }

    /// The id an instance's notification got.
    unsigned postedId(int pid)
    {
        // The id follows the 7 characters of "Notify ", and stoul stops at the first non-digit, so
        // "Notify 2" gives 2. Use this only for a post that should succeed: a refused one has an
        // error name in that place, which stoul answers with an exception.
        const std::string text = notifyRecord(pid, "Notify ");
        return unsigned(std::stoul(text.substr(text.find("Notify ") + 7)));
    }

    /// The notify calls the server received.
    std::vector<json::array> notifies() const
    {
        // Keeps the order of the server's records. Arguments follow the Notify call of the desktop
        // notification protocol: 0 is the application name, 2 the icon, 3 the summary and 6 the
        // hints.
        std::vector<json::array> result;
        for (const json::object &record : server->records()) {
            if (record.at("member") == "Notify")
                result.push_back(record.at("args").as_array());
        }
        return result;
    }

    void control(const QString &member, const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("ru.talvoros.Notifications"), NotificationsPath,
                                           QStringLiteral("ru.zyl.Talvor.StandIn.NotificationsControl"), member);
        message.setArguments(arguments);
        EXPECT_EQ(session.call(message).type(), QDBusMessage::ReplyMessage);
    }

    QDBusMessage callNotifications(const char *method, const QVariantList &arguments = {})
    {
        // Addresses the public name, so the manager answers as it would any client. Errors come
        // back as a message too, which lets callers check the type or signature themselves.
        QDBusMessage message = QDBusMessage::createMethodCall(NotificationsInterface, NotificationsPath,
                                                              NotificationsInterface, QString::fromLatin1(method));
        message.setArguments(arguments);
        return session.call(message);
    }

    static TestSupport::ProcessResult notifySend()
    {
        Process::Options options;
        options.timeout = std::chrono::seconds(15);
        // With -p notify-send prints the id it was given, which is what the tests compare. The
        // hint claims an application id of the caller's own choosing.
        return Process::run({"notify-send", "-p", "-a", "demo", "-c", "im", "-h",
                             "string:x-talvor-application-id:org.own.app", "t", "b"},
                            options);
    }
};

TEST_F(NotificationsTest, NotifySendGetsIdZeroWithoutServerAndTheServersIdWithOne)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    const auto alone = notifySend();
    EXPECT_EQ(alone.out, "0\n") << alone.err << log();

    // Started only now, after the manager, so the second post also shows that a server appearing
    // later is picked up.
    startServer();
    const auto served = notifySend();
    EXPECT_EQ(served.out, "1\n") << served.err << log();
    // A caller the runtime manager did not start is no application: its hints go on unchanged.
    ASSERT_EQ(notifies().size(), 1u);
    const json::array args = notifies().front();
    EXPECT_EQ(args.at(0), "demo");
    EXPECT_EQ(args.at(3), "t");
    EXPECT_EQ(args.at(6).at("x-talvor-application-id"), "org.own.app");
    // No urgency is given on the command line; notify-send adds that hint itself, so its presence
    // shows that more than the explicit hint came through.
    EXPECT_TRUE(args.at(6).as_object().contains("urgency")) << json::serialize(args);

    EXPECT_EQ(callNotifications("GetServerInformation").arguments(),
              (QVariantList{"notifications-standin", "Talvor", "1.0", "1.2"}));
    EXPECT_EQ(callNotifications("GetCapabilities").arguments().value(0).toStringList(),
              QStringList({"actions", "body"}));
    // Such a caller lists the server's notifications as they are, and closes any.
    for (const auto &[method, filter] : {std::pair{"GetNotifications", "demo"}, {"GetNotificationsByCategory", "im"}}) {
        SCOPED_TRACE(method);
        const QDBusMessage listed = callNotifications(method, {QString::fromLatin1(filter)});
        // Must hold before the cast below, which reads the fields in this fixed order and cannot
        // demarshal another layout.
        ASSERT_EQ(listed.signature(), "a(susssasa{sv}i)") << listed.errorMessage().toStdString();
        const auto list =
            qdbus_cast<QVector<Core::NotificationData>>(listed.arguments().value(0).value<QDBusArgument>());
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].id, 1u);
        EXPECT_EQ(list[0].summary, "t");
        EXPECT_EQ(list[0].hints.value("x-talvor-application-id"), "org.own.app");
    }
    EXPECT_EQ(callNotifications("CloseNotification", {1u}).type(), QDBusMessage::ReplyMessage);
    // The call goes on without waiting for the server, so its record may come after this reply.
    json::value closed;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const json::object &record : server->records()) {
            if (record.at("member") == "CloseNotification")
                closed = record.at("args");
        }
        return !closed.is_null();
    })) << server->log();
    EXPECT_EQ(closed, json::array{1});
}

TEST_F(NotificationsTest, EventsOfASecondInstancesNotificationReachOnlyThatInstance)
{
    // Turning single-instance off lets the second StartDebug launch a new process with an id of
    // its own.
    app("org.test.multi", "--notify", "Icon=multi-icon\nX-Tuvo-Single-Instance=no\n");
    startServer();
    ASSERT_TRUE(startLaunchwright()) << log();
    const auto [firstId, first] = startInstance("org.test.multi");
    // Waiting for the first id before starting the second instance fixes the order of the two
    // posts.
    const unsigned firstNotification = postedId(first);
    const auto [secondId, second] = startInstance("org.test.multi");
    const unsigned secondNotification = postedId(second);
    ASSERT_NE(firstId, secondId);

    // The server sees the desktop entry's name and icon and the application's own id.
    ASSERT_EQ(notifies().size(), 2u);
    for (const json::array &args : notifies()) {
        EXPECT_EQ(args.at(0), "org.test.multi");
        EXPECT_EQ(args.at(2), "multi-icon");
        EXPECT_EQ(args.at(6).at("x-talvor-application-id"), "org.test.multi");
    }

    control("sendActionInvoked", {secondNotification, "default"});
    notifyRecord(second, "ActionInvoked " + std::to_string(secondNotification) + " default\n");
    // Sent after the action: had the action gone to the first instance too, it would be there by now.
    control("sendNotificationClosed", {firstNotification, 2u});
    const std::string firstRecord =
        notifyRecord(first, "NotificationClosed " + std::to_string(firstNotification) + " 2\n");
    EXPECT_EQ(firstRecord.find("ActionInvoked"), std::string::npos) << firstRecord;
    EXPECT_EQ(readFile(record(second, ".notify")).find("NotificationClosed"), std::string::npos);
}

TEST_F(NotificationsTest, ApplicationMayNeitherReplaceAnotherApplicationsNotificationNorCallAnotherServiceFromIt)
{
    app("org.test.first", "--notify");
    // Asks to replace id 1, so the case only works if "org.test.first" has posted before and
    // received exactly that id, hence the assertion further down.
    app("org.test.other", "--notify --replaces=1");
    app("org.test.actor", "--notify --remote-action=org.test.first");
    app("org.test.self", "--notify --remote-action=org.test.self");
    startServer();
    ASSERT_TRUE(startLaunchwright()) << log();
    ASSERT_EQ(postedId(startInstance("org.test.first").second), 1u);

    notifyRecord(startInstance("org.test.other").second,
                 "Notify org.freedesktop.DBus.Error.InvalidArgs Invalid notification ID\n");
    notifyRecord(startInstance("org.test.actor").second,
                 "Notify org.freedesktop.DBus.Error.AccessDenied Cannot invoke actions on other services\n");
    // Naming its own service is allowed. The id is 2 because the two refused posts in between
    // never used up one of the server's ids.
    EXPECT_EQ(postedId(startInstance("org.test.self").second), 2u);
    EXPECT_EQ(notifies().size(), 2u) << "a refused notification never reaches the server";
    EXPECT_NE(log().find("\"org.test.other\" tried to update notification belonging to \"org.test.first\""),
              std::string::npos)
        << log();
}

TEST_F(NotificationsTest, TakenNotificationNameIsOnlyLogged)
{
    // The test's own connection takes the name before the manager starts, so the manager's claim
    // is bound to fail.
    ASSERT_TRUE(session.registerService(NotificationsInterface));
    app("org.test.gone");
    root.write("home/.config/mimeapps.list", "[Default Applications]\ntext/plain=org.test.gone.desktop\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    EXPECT_TRUE(QDBusConnection::systemBus().interface()->isServiceRegistered("ru.zyl.Launchwright.User").value());
    std::string text = log();
    EXPECT_NE(text.find("couldn't register notifications service"), std::string::npos) << text;
    // Both searches must hit the same position, so the first registration failure in the log is
    // the notification one. The next check searches on from one character later and must find
    // nothing, so it is also the only one.
    EXPECT_EQ(text.find("couldn't register"), text.find("couldn't register notifications service")) << text;
    EXPECT_EQ(text.find("couldn't register", text.find("couldn't register") + 1), std::string::npos) << text;

    // The object stays reachable under the runtime manager's own name, and the rest works.
    const QDBusMessage information = call(session, NotificationsPath, NotificationsInterface, "GetServerInformation");
    EXPECT_EQ(information.arguments(), (QVariantList{"", "", "", ""}));
    const QDBusMessage removed = call(session, QStringLiteral("/ru/zyl/PKM/Hooks"), QStringLiteral("ru.zyl.PKM.Hooks"),
                                      "OnRemove", {"org.test.gone"});
    EXPECT_EQ(removed.type(), QDBusMessage::ReplyMessage);
    // Read right after the reply without polling, so the removal hook must have rewritten the file
    // before it answers.
    EXPECT_EQ(readFile(root("/home/.config/mimeapps.list")).find("org.test.gone"), std::string::npos);
    // The name belongs to the connection, not to this scope, so it has to be given back
    // explicitly.
    session.unregisterService(NotificationsInterface);
}

} // namespace
