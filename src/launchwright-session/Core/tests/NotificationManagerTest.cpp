// The notification manager between callers and the platform's notification server (its stand-in on
// the private session bus), called as the D-Bus front calls it, with each caller's identity.
#include "Core/NotificationManager.h"
#include "Core/Error.h"
#include "RuntimeBuses.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <optional>

namespace json = boost::json;
using namespace Core;
using TestSupport::StandIn;

namespace {

const std::string ServerName = "ru.talvoros.Notifications";

/// What one notify call came to: the refusal at once, or the id the server gave later.
struct Posted {
    // The value -1 stands until the call returns; afterwards 0 means accepted and anything else is
    // the code of the refusal.
    int code = -1;
    QString message;
    // Stays empty after a refusal, so a test may dereference it only where it expects the
    // notification to be accepted.
    std::optional<Id> id;
};

class NotificationManagerTest : public RuntimeBusTest {
protected:
    // Comes from instance() and is not built by the fixture, so what it remembers may outlast a
    // single test. The tests keep apart by using application ids of their own.
    NotificationManager *manager = NotificationManager::instance();

    std::unique_ptr<StandIn> startServer(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("notifications-standin", sessionAddress(), ServerName, config);
    }

    // Makes the asynchronous notify look synchronous. The refusal is known as soon as the call
    // returns, but the id comes through the callback, so an accepted call spins the event loop
    // until it is there. The callback writes into the local variable, which therefore has to live
    // through the wait. A replacesId of 0 asks for a new notification.
    Posted post(const ClientInfo &client, Id replacesId = 0, const QVariantMap &hints = {})
    {
        Posted posted;
        const Error error = manager->notify(QStringLiteral("own-name"), replacesId, QStringLiteral("own-icon"),
                                            QStringLiteral("summary"), QStringLiteral("body"), {}, hints, -1, client,
                                            [&posted](Id id) { posted.id = id; });
        posted.code = error.code();
        posted.message = error.message();
        // A refused call gives no id, and waiting for one would only run into the time limit.
        if (!error.isError()) {
            EXPECT_TRUE(spinUntil([&] { return posted.id.has_value(); }));
        }
        return posted;
    }

    // Waits for the asynchronous answer. If none comes, the expectation fails and an empty list is
    // returned, so the caller does not read an unset value.
    QVector<NotificationData> list(const ClientInfo &client, const QString &appName = {})
    {
        std::optional<QVector<NotificationData>> result;
        manager->getNotifications(appName, client, [&](const QVector<NotificationData> &list) { result = list; });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result.value_or(QVector<NotificationData>());
    }

    /// The hints the server received with its notify call number `index`.
    static json::object sentHints(const StandIn &server, std::size_t index)
    {
        // The wait counts records of every member, while the index counts Notify calls only. The
        // result is therefore reliable when the server has received nothing but Notify calls up to
        // that one; otherwise at() may throw.
        std::vector<json::object> notifies;
        for (const json::object &record : server.waitForRecords(index + 1)) {
            if (record.at("member") == "Notify")
                notifies.push_back(record);
        }
        // Argument 6 of Notify holds the hints in the freedesktop notification interface, after
        // name, replaced id, icon, summary, body and actions.
        return notifies.at(index).at("args").as_array().at(6).as_object();
    }

    static void control(const QString &member, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromStdString(ServerName), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("ru.zyl.Talvor.StandIn.NotificationsControl"), member);
        message.setArguments(arguments);
        // The call blocks until the server has replied, so consecutive controls are carried out in
        // the order they are written.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
};

std::vector<Id> ids(const QVector<NotificationData> &list)
{
    std::vector<Id> result;
    for (const NotificationData &notification : list)
        result.push_back(notification.id);
    return result;
}

TEST_F(NotificationManagerTest, ApplicationActsOnlyOnNotificationsOfItsOwnApplication)
{
    auto server = startServer();
    // Three process ids of one application: the manager takes off the ".instance_2" and
    // ".task_sync" endings, so all three count as org.a.app.
    const ClientInfo first{false, "org.a.app"}, second{false, "org.a.app.instance_2"},
        task{false, "org.a.app.task_sync"};
    const ClientInfo other{false, "org.b.app"};
    const Id own = *post(first).id;
    const Id others = *post(other).id;

    EXPECT_EQ(post(second, own).id, own) << "another instance of the application may replace it";
    const Posted replaced = post(other, own);
    EXPECT_EQ(replaced.code, Error::InvalidArgs);
    EXPECT_EQ(replaced.message, "Invalid notification ID");
    EXPECT_EQ(manager->closeNotification(own, other).message(), "Invalid notification ID");
    EXPECT_EQ(manager->closeNotification(999, other).code(), Error::InvalidArgs) << "an unknown id is nobody's";
    // An id the manager never handed out goes to the server as it is.
    EXPECT_EQ(post(other, 999).code, 0);
    // Argument 1 of Notify is the id to replace. It arrives as 999, not reset to 0.
    EXPECT_EQ(server->records().back().at("args").as_array().at(1), 999);

    EXPECT_EQ(ids(list(task)), std::vector<Id>{own});
    // The two are the one posted at the start and the one posted with the id 999. With the first
    // application's notification they make the three that a privileged caller sees.
    EXPECT_EQ(ids(list(other)).size(), 2u) << "its own two, not the first application's";
    EXPECT_EQ(ids(list({true, QString()})).size(), 3u) << "a privileged caller gets the server's whole list";

    EXPECT_EQ(manager->closeNotification(own, task).code(), 0);
    // The eighth record is the close: four accepted Notify calls, three list requests, then
    // CloseNotification. The refused replacement and the two refused closes left no record, so
    // ownership is checked before the server is asked.
    EXPECT_EQ(server->waitForRecords(8).back().at("member"), "CloseNotification");
    EXPECT_EQ(ids(list(other)).front(), others);
}

TEST_F(NotificationManagerTest, ApplicationIdHintIsTheCallersApplicationAndAnUntrackedCallerKeepsItsOwn)
{
    auto server = startServer();
    // The first hint claims an application that none of the callers is; the second is harmless and
    // must pass through unchanged.
    const QVariantMap forged{{"x-talvor-application-id", "org.forged.app"}, {"category", "mail"}};
    post({false, "org.c.app.instance_3"}, 0, forged);
    post({true, "org.p.app.task_sync"}, 0, forged);
    post({true, QString()}, 0, forged);
    // The hint is overwritten with the caller's process id without its instance or task ending,
    // org.c.app.instance_3 becoming org.c.app. Being privileged does not prevent this; only a
    // caller with an empty process id keeps the hint it sent, as there is nothing to put in its
    // place.
    EXPECT_EQ(sentHints(*server, 0).at("x-talvor-application-id"), "org.c.app");
    EXPECT_EQ(sentHints(*server, 1).at("x-talvor-application-id"), "org.p.app");
    EXPECT_EQ(sentHints(*server, 2).at("x-talvor-application-id"), "org.forged.app");
    EXPECT_EQ(sentHints(*server, 2).at("category"), "mail");
    // The application's name and icon stay its own when the registry has no desktop entry for it.
    EXPECT_EQ(server->records().front().at("args").as_array().at(0), "own-name");
}

TEST_F(NotificationManagerTest, NotificationReplacedByAnUntrackedPrivilegedCallerIsNoApplicationsAnyMore)
{
    auto server = startServer();
    const ClientInfo app{false, "org.d.app"};
    const Id id = *post(app).id;
    // The id stays the same but its owner is now empty, which takes it away from org.d.app.
    EXPECT_EQ(post({true, QString()}, id).id, id);
    EXPECT_EQ(manager->closeNotification(id, app).code(), Error::InvalidArgs);
    // An unprivileged caller without a process id must not match the empty owner. Comparing the
    // two empty strings alone would let it close or replace the notification.
    EXPECT_EQ(manager->closeNotification(id, {false, QString()}).code(), Error::InvalidArgs);
    EXPECT_EQ(post({false, QString()}, id).code, Error::InvalidArgs);
    EXPECT_TRUE(list(app).isEmpty());
}

TEST_F(NotificationManagerTest, RemoteActionMayCallOnlyTheCallersOwnApplication)
{
    auto server = startServer();
    const ClientInfo caller{false, "org.r.app.instance_2"};
    // A remote action is text of four parts separated by spaces: service, object path, interface
    // and method, such as "org.r.app /org/r org.r.Action1 run". The service is the part compared
    // with the caller.
    const auto action = [](const QString &service) { return service + QStringLiteral(" /org/r org.r.Action1 run"); };
    struct Case {
        const char *name;
        QVariantMap hints;
        ClientInfo client;
        int code;
    };
    // For org.r.app.instance_2 the permitted services are org.r.app and its own instance name;
    // instance_3 is refused even though it belongs to the same application. One forbidden action
    // refuses the whole notification, whatever the others name. Text that is no complete call, a
    // hint under another key and a privileged caller pass.
    const Case cases[] = {
        {"its application", {{"x-tuvo-remote-action-default", action("org.r.app")}}, caller, 0},
        {"its instance", {{"x-tuvo-remote-action-default", action("org.r.app.instance_2")}}, caller, 0},
        {"no action", {{"x-tuvo-remote-action-default", ""}}, caller, 0},
        {"text that names no call", {{"x-tuvo-remote-action-default", "org.other.app"}}, caller, 0},
        {"another key", {{"x-other-action", action("org.other.app")}}, caller, 0},
        {"a privileged caller", {{"x-tuvo-remote-action-default", action("org.other.app")}}, {true, "org.s.app"}, 0},
        {"another service",
         {{"x-tuvo-remote-action-a", action("org.r.app")}, {"x-tuvo-remote-action-b", action("org.other.app")}},
         caller,
         Error::AccessDenied},
        {"another instance",
         {{"x-tuvo-remote-action-default", action("org.r.app.instance_3")}},
         caller,
         Error::AccessDenied},
    };
    int accepted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Posted posted = post(c.client, 0, c.hints);
        EXPECT_EQ(posted.code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(posted.message, "Cannot invoke actions on other services");
        }
        accepted += posted.code == 0;
    }
    // Six of the eight cases are accepted, so six records are expected. No extra wait is needed,
    // because post returns only after the server's id has come back.
    EXPECT_EQ(server->records().size(), std::size_t(accepted)) << "a refused notification never reaches the server";
}

TEST_F(NotificationManagerTest, ProgressHintIsReportedWithThePosterBeforeTheServerIsAsked)
{
    // Without a server the notification still goes on, with the id 0.
    std::vector<std::pair<float, QString>> reported;
    // Serves as the context of the connection and is declared after the vector, so it is destroyed
    // first. That ends the connection before the vector it writes to goes away, while the manager
    // lives on.
    QObject receiver;
    QObject::connect(
        manager, &NotificationManager::notificationProgressUpdated, &receiver,
        [&](float progress, const ClientInfo &client) { reported.emplace_back(progress, client.processId); });
    EXPECT_EQ(post({false, "org.e.app.task_sync"}, 0, {{"x-tuvo-progress", 0.5}}).id, 0u);
    post({false, "org.e.app"}, 0, {{"x-tuvo-progress", "0.25"}});
    post({false, "org.e.app"}, 0, {{"x-tuvo-progress", "half"}});
    post({false, "org.e.app"}, 0, {{"other", 1}});
    post({false, "org.e.app"}, 0,
         {{"x-tuvo-progress", 0.75}, {"x-tuvo-remote-action-default", "org.f.app / org.f.Action1 run"}});
    // Five posts give three reports. The number 0.5 and the text "0.25" are converted, and "half"
    // becomes 0 but is still reported. A post without the hint reports nothing, and neither does
    // the last one, which is refused for its action on org.f.app before its 0.75 is looked at.
    const std::vector<std::pair<float, QString>> expected{
        {0.5f, "org.e.app.task_sync"}, {0.25f, "org.e.app"}, {0.0f, "org.e.app"}};
    EXPECT_EQ(reported, expected);
}

TEST_F(NotificationManagerTest, ServerEventsReachTheOwnerUntilTheNotificationIsClosed)
{
    auto server = startServer();
    const ClientInfo owner{false, "org.g.app.instance_2"};
    const Id id = *post(owner).id;
    std::vector<std::string> events;
    // Disconnects the handlers below when the test ends; it has to be declared after the events
    // they append to.
    QObject receiver;
    const auto note = [&](const char *what, Id eventId, const QVariant &value, const ClientInfo &client) {
        events.push_back(std::string(what) + ' ' + std::to_string(eventId) + ' ' + value.toString().toStdString() +
                         ' ' + client.processId.toStdString());
    };
    QObject::connect(manager, &NotificationManager::actionInvoked, &receiver,
                     [&](Id i, const QString &key, const ClientInfo &c) { note("action", i, key, c); });
    QObject::connect(manager, &NotificationManager::inputTextSet, &receiver,
                     [&](Id i, const QString &input, const ClientInfo &c) { note("input", i, input, c); });
    QObject::connect(manager, &NotificationManager::notificationClosed, &receiver,
                     [&](Id i, unsigned reason, const ClientInfo &c) { note("closed", i, reason, c); });

    // This id did not come from a post in this test, and the event must reach nobody.
    control("sendNotificationClosed", {999u, 1u});
    // The same action is sent twice to show that invoking it does not end the link between
    // notification and owner; only closing does.
    control("sendActionInvoked", {id, "open"});
    control("sendActionInvoked", {id, "open"});
    control("sendInputTextSet", {id, "typed"});
    control("sendNotificationClosed", {id, 2u});
    // Comes after the close, so the id has no owner any more and the event is dropped.
    control("sendActionInvoked", {id, "late"});
    // The server's signals come in order; this one is routed, so everything before it was handled.
    const Id later = *post(owner).id;
    control("sendActionInvoked", {later, "barrier"});
    // Of the seven controls, the one for 999 and the late action are dropped, which leaves five
    // events. Were one of those delivered, the count would reach five before the barrier, and the
    // comparison below would fail.
    ASSERT_TRUE(spinUntil([&] { return events.size() == 5; }));
    const std::string i = std::to_string(id);
    const std::vector<std::string> expected{
        "action " + i + " open org.g.app.instance_2", "action " + i + " open org.g.app.instance_2",
        "input " + i + " typed org.g.app.instance_2", "closed " + i + " 2 org.g.app.instance_2",
        "action " + std::to_string(later) + " barrier org.g.app.instance_2"};
    EXPECT_EQ(events, expected);
}

TEST_F(NotificationManagerTest, ServerThatFailsOrIsAbsentGivesEmptyValues)
{
    std::optional<QStringList> capabilities;
    std::optional<QStringList> information;
    const auto askInformation = [&] {
        // Clears the previous answer; otherwise the wait would end at once and a later request
        // would return the earlier result.
        information.reset();
        manager->getServerInformation(
            [&](const QString &name, const QString &vendor, const QString &version, const QString &spec) {
                information = QStringList{name, vendor, version, spec};
            });
        EXPECT_TRUE(spinUntil([&] { return information.has_value(); }));
        return *information;
    };
    // No server has been started yet, so these first requests go to a name without an owner. The
    // callbacks must run all the same, with empty values.
    manager->getCapabilities([&](const QStringList &list) { capabilities = list; });
    ASSERT_TRUE(spinUntil([&] { return capabilities.has_value(); }));
    EXPECT_TRUE(capabilities->isEmpty());
    EXPECT_EQ(askInformation(), QStringList({"", "", "", ""}));
    EXPECT_TRUE(list({true, QString()}).isEmpty());

    auto server = startServer(R"({"methods": {"GetNotifications": {"error": {"name": "org.example.Error.Busy"}},
                                             "GetServerInformation": [{}, {"error": {"name": "org.example.Error.Busy"}}]}})");
    // Gives the server something to list, so the empty result that follows comes from the error
    // and not from an empty server.
    post({true, QString()});
    EXPECT_TRUE(list({true, QString()}).isEmpty());
    EXPECT_EQ(askInformation(), QStringList({"notifications-standin", "Talvor", "1.0", "1.2"}));
    EXPECT_EQ(askInformation(), QStringList({"", "", "", ""})) << "an error's text is no server name";
}

} // namespace
