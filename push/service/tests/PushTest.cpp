/*
 * Checks how push records cross D-Bus and how pending pushes compare inside a set. One private bus
 * connection exports an object with a list of records and a second one calls it, while the busctl
 * program reads the same answer, so the wire format is judged apart from the Qt decoding. The
 * types must be registered before a list is sent or read.
 */
#include "service/Push.h"
#include "service/PendingPush.h"
#include "support/PrivateBusTest.h"
#include "tests/PushTestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QSet>
#include <boost/json/parse.hpp>
#include <gmock/gmock.h>

using PushTest::waitForEvents;
using Talvor::PushNotifications::PendingPush;
using Talvor::PushNotifications::Push;
using Talvor::PushNotifications::PushList;
using Talvor::PushNotifications::registerPushTypes;

namespace {

// The same text stands as a literal in the class info of PushSource; the two must change together.
constexpr const char *Interface = "org.example.PushSource";
constexpr const char *ObjectPath = "/pushes";

/// Serves a list of pushes on the bus, as the daemon hands them to an application.
class PushSource : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.PushSource")

public:
    PushList list;

public slots:
    // The return type is spelled with its namespaces because moc keeps it as text, and Qt looks
    // the type up by that name.
    Talvor::PushNotifications::PushList pushes() const { return list; }
};

class PushRecordOnTheBus : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        registerPushTypes();
        server = std::make_unique<PushTest::PrivateBusConnection>(systemBus().address());
        client = std::make_unique<PushTest::PrivateBusConnection>(systemBus().address());
        ASSERT_TRUE(server->connection().registerObject(ObjectPath, &source, QDBusConnection::ExportAllSlots));
    }

    // Both connections close before the base class takes down the bus they are on.
    void TearDown() override
    {
        client.reset();
        server.reset();
        PrivateBusTest::TearDown();
    }

    /// What busctl, a reader of our own, sees of the answer.
    boost::json::value seenByBusctl()
    {
        QProcess busctl;
        busctl.start("busctl",
                     {QStringLiteral("--address=") + QString::fromStdString(systemBus().address()), "--json=short",
                      "call", server->connection().baseService(), ObjectPath, Interface, "pushes"});
        // The object answers from this same thread, so a blocking wait for busctl would leave its
        // call unanswered. Running the event loop lets the reply go out.
        EXPECT_TRUE(waitForEvents([&] { return busctl.state() == QProcess::NotRunning; }));
        EXPECT_EQ(busctl.exitCode(), 0) << busctl.readAllStandardError().toStdString();
        return boost::json::parse(busctl.readAllStandardOutput().toStdString());
    }

    // Asynchronous for the same reason: caller and callee share one thread.
    QDBusMessage callFromQt()
    {
        QDBusPendingCall call = client->connection().asyncCall(
            QDBusMessage::createMethodCall(server->connection().baseService(), ObjectPath, Interface, "pushes"));
        EXPECT_TRUE(waitForEvents([&] { return call.isFinished(); }));
        return call.reply();
    }

    PushSource source;
    std::unique_ptr<PushTest::PrivateBusConnection> server;
    std::unique_ptr<PushTest::PrivateBusConnection> client;
};

} // namespace

TEST_F(PushRecordOnTheBus, ListTravelsAsAnArrayOfSevenFieldStructuresInFieldOrder)
{
    // The outer array holds the return arguments, so an empty list appears as one empty array that
    // still has its full signature.
    EXPECT_EQ(seenByBusctl(), boost::json::parse(R"json({"type": "a(ssssssu)", "data": [[]]})json"));

    source.list = {Push{"data", "title", "message", "action", "image", "sound", 7}, Push{}};
    EXPECT_EQ(seenByBusctl(), boost::json::parse(R"json({"type": "a(ssssssu)", "data": [[
        ["data", "title", "message", "action", "image", "sound", 7],
        ["", "", "", "", "", "", 0]]]})json"));
}

TEST_F(PushRecordOnTheBus, ReadingAListReplacesWhatTheTargetHeld)
{
    Push second;
    second.data = "second";
    source.list = {Push{"d", "t", "m", "a", "i", "s", 4294967295u}, second};
    const QDBusMessage reply = callFromQt();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.signature(), QStringLiteral("a(ssssssu)"));

    // Three old entries against two new ones: appending would give five, and overwriting in place
    // would leave a stale third. The category 4294967295 is the largest 32-bit unsigned value and
    // would not survive a signed type.
    PushList target{Push{"stale", "", "", "", "", "", 1}, Push{}, Push{}};
    reply.arguments().at(0).value<QDBusArgument>() >> target;
    EXPECT_EQ(target, source.list);
}

TEST(PendingPush, EqualEntriesCollapseInASetWhileAnyDifferenceKeepsThemApart)
{
    const Push push{"d", "t", "m", "a", "i", "s", 1};
    Push otherCategory = push;
    otherCategory.categoryId = 2;
    Push swapped = push;
    std::swap(swapped.title, swapped.message);

    // Five entries make four, as the second repeats the first. The swapped one holds the same
    // strings in other fields, so equality must go by position.
    const QSet<PendingPush> pending{{"p1", push}, {"p1", push}, {"p1", otherCategory}, {"p2", push}, {"p1", swapped}};
    EXPECT_EQ(pending.size(), 4);
    EXPECT_EQ(qHash(PendingPush{"p1", push}, 17), qHash(PendingPush{"p1", push}, 17));
}

#include "PushTest.moc"
