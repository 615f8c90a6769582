/*
 * Checks the wire form of JSON values and of the Launchwright structures by sending them over a
 * real bus and inspecting what comes back. Two connections of this process act as client and
 * server; the object at /echo returns each call's arguments, and roundTrip hands the reply to the
 * test. Types are registered once before the suite, since Qt can only marshal custom types that it
 * knows. Expected signatures are literals, so any change of the wire format fails here.
 */
#include "CommonBus.h"
#include "DBus/Types.h"
#include "MessageLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

/// Answers every call with its own arguments, so a test sees what the bus carried.
class Echo : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Complex arguments arrive as unread QDBusArgument values and go back with the signature
        // they came with, so the reply shows what the client wrote.
        connection.send(message.createReply(message.arguments()));
        // Returning true tells Qt that the call was handled; otherwise Qt would answer with an
        // error of its own.
        return true;
    }
};

class WireTypesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DBus::registerTypes(); }

    void SetUp() override
    {
        // Qt returns the same connection for the same name. Two names give two connections, so
        // values pass through the bus daemon instead of being delivered inside one connection.
        server = commonConnection("wire-server");
        client = commonConnection("wire-client");
        server.registerVirtualObject("/echo", &echo);
    }

    // The connections outlive the test, so the path must be released before echo is destroyed and
    // before the next test registers its own object there.
    void TearDown() override { server.unregisterObject("/echo"); }

    /// Sends the value through the bus and returns the reply's signature and first argument.
    QDBusMessage roundTrip(const QVariant &value)
    {
        // The server's unique name is the destination, so no well-known name has to be claimed.
        QDBusMessage call = QDBusMessage::createMethodCall(server.baseService(), "/echo", "t.Echo", "Echo");
        call << value;
        // Both ends live in this process: wait in the event loop so that the echo can answer.
        QDBusPendingCall pending = client.asyncCall(call, 5000);
        spinUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    Echo echo;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
};

// The brackets allow any JSON value at the top, where a document needs an object or array: "[1,
// 2.5]" is parsed as [[1, 2.5]] and its first element returned. Text that does not parse gives an
// undefined value.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

} // namespace

TEST_F(WireTypesTest, WritesJsonInItsTypedForms)
{
    // An array gets a typed form only if its elements share one JSON type: 1 and 2.5 are both
    // numbers and give ad, while 1 beside "a", or no element at all, gives av.
    struct Case {
        const char *json;
        const char *signature;
    } cases[] = {
        {"{}", "a{sv}"},
        {"[]", "av"},
        {"[1, 2.5]", "ad"},
        {R"([1, "a"])", "av"},
        {"[true, false]", "ab"},
        {R"(["a", "b"])", "as"},
        {R"([{}, {"k": "v"}])", "aa{sv}"},
        {R"({"n": 5})", "a{sv}"},
    };
    for (const Case &c : cases) {
        const QJsonValue value = json(c.json);
        const QVariant variant =
            value.isObject() ? QVariant::fromValue(value.toObject()) : QVariant::fromValue(value.toArray());
        const QDBusMessage reply = roundTrip(variant);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.json << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature().toStdString(), c.signature) << c.json;

        // What a receiver reads back is the same document (numbers come back as doubles); Qt hands
        // string arrays over already read.
        const QVariant argument = reply.arguments().first();
        // Covers the string array, which Qt delivers as a QStringList. Other forms arrive as a
        // QDBusArgument, and the stream operator below then replaces this first result.
        QJsonValue read = QJsonValue::fromVariant(argument);
        if (argument.userType() == qMetaTypeId<QDBusArgument>())
            argument.value<QDBusArgument>() >> read;
        EXPECT_EQ(read, value) << c.json;
    }
}

TEST_F(WireTypesTest, WritesObjectMembersAsVariantsOfTheirOwnType)
{
    const QDBusMessage reply = roundTrip(QVariant::fromValue(json(R"({"n": 5, "l": [1, "a"]})").toObject()));
    QVariantMap map;
    reply.arguments().first().value<QDBusArgument>() >> map;
    // The 5 is written without a fraction but still travels as a double, the one number type of
    // JSON here.
    EXPECT_EQ(map.value("n").userType(), QMetaType::Double);
    EXPECT_EQ(map.value("n").toDouble(), 5);
    // The mixed list sits in its variant as an av of its own, still unread after the outer map was
    // read.
    EXPECT_EQ(map.value("l").value<QDBusArgument>().currentSignature().toStdString(), "av");
}

TEST_F(WireTypesTest, ReadsIntegersAsNumbersAndSkipsStructures)
{
    // A structure (is) has no JSON form. It must read as null with a logged message, and "t",
    // which follows "s" in the map's key order, shows that reading continues behind it.
    QDBusArgument structure;
    structure.beginStructure();
    structure << 1 << QString("x");
    structure.endStructure();
    QVariantMap map{{"i", QVariant::fromValue(qint32(7))}, {"s", QVariant::fromValue(structure)}, {"t", "text"}};

    MessageLog log;
    const QDBusMessage reply = roundTrip(map);
    QJsonObject read;
    reply.arguments().first().value<QDBusArgument>() >> read;
    EXPECT_EQ(QJsonDocument(read).toJson(QJsonDocument::Compact).toStdString(), R"({"i":7,"s":null,"t":"text"})");
    EXPECT_TRUE(log.contains("Unsupported type: (is)")) << log.lines().join('|').toStdString();
}

TEST_F(WireTypesTest, KeepsTheLastOfTwoEqualKeys)
{
    // Built by hand because a QVariantMap cannot hold the key "k" twice. The entries are written
    // in loop order, so "last" must win.
    QDBusArgument dictionary;
    dictionary.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
    for (const char *value : {"first", "last"}) {
        dictionary.beginMapEntry();
        dictionary << QString("k") << QDBusVariant(QString(value));
        dictionary.endMapEntry();
    }
    dictionary.endMap();
    QJsonObject read;
    roundTrip(QVariant::fromValue(dictionary)).arguments().first().value<QDBusArgument>() >> read;
    EXPECT_EQ(read.value("k").toString().toStdString(), "last");
}

TEST_F(WireTypesTest, WritesTheStructuresWithTheirSignatures)
{
    // The two quint32 fields of the application get different values, 6 and 2. Their signature
    // letters are both u, so only reading the values back can reveal a swap.
    Launchwright::RunningApplication application{"a.b", 12, 6, 2, {{"Uris", QStringList{"file:///x"}}}};
    Launchwright::RunningService service{"a.b", "sync", 13, 1, {}};
    Launchwright::TaskState state{"sync", 1, {}};
    Launchwright::AvailableTask available{"a.b.task_sync", {{"Permissions", QStringList{"Internet"}}}};
    Launchwright::ActiveTask active{"a.b.task_sync", 14, {}};

    // Signature letters follow the field order: siuua{sv} is id, pid, start reason, state and
    // details. The empty vector must give the full signature too, so it has to come from the
    // registered type and not from an element.
    struct Case {
        QVariant value;
        const char *signature;
    } cases[] = {
        {QVariant::fromValue(QVector<Launchwright::RunningApplication>{application}), "a(siuua{sv})"},
        {QVariant::fromValue(QVector<Launchwright::RunningApplication>{}), "a(siuua{sv})"},
        {QVariant::fromValue(QVector<Launchwright::RunningService>{service}), "a(ssiua{sv})"},
        {QVariant::fromValue(QVector<Launchwright::TaskState>{state}), "a(sua{sv})"},
        {QVariant::fromValue(QVector<Launchwright::AvailableTask>{available}), "a(sa{sv})"},
        {QVariant::fromValue(QVector<Launchwright::ActiveTask>{active}), "a(sia{sv})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(roundTrip(c.value).signature().toStdString(), c.signature);

    QVector<Launchwright::RunningApplication> applications;
    roundTrip(QVariant::fromValue(QVector<Launchwright::RunningApplication>{application}))
            .arguments()
            .first()
            .value<QDBusArgument>() >>
        applications;
    ASSERT_EQ(applications.size(), 1);
    EXPECT_EQ(applications.first().appInstanceId.toStdString(), "a.b");
    EXPECT_EQ(applications.first().pid, 12);
    EXPECT_EQ(applications.first().startReason, 6u);
    EXPECT_EQ(applications.first().state, 2u);
    EXPECT_EQ(applications.first().details.value("Uris").toStringList(), QStringList{"file:///x"});
}

TEST_F(WireTypesTest, RegistersTheShortNamesOnce)
{
    EXPECT_EQ(QMetaType::type("RunningApplication"), qMetaTypeId<Launchwright::RunningApplication>());
    EXPECT_EQ(QMetaType::type("QVector<ActiveTask>"), qMetaTypeId<QVector<Launchwright::ActiveTask>>());
    // Unlike the names above, this one has no short alias, and the test fixes that.
    EXPECT_EQ(QMetaType::type("AvailableTask"), QMetaType::UnknownType);
    // This is the signature registered for the type; a filled array can still go out in a typed
    // form such as ad.
    EXPECT_STREQ(QDBusMetaType::typeToSignature(qMetaTypeId<QJsonArray>()), "av");
    EXPECT_STREQ(QDBusMetaType::typeToSignature(qMetaTypeId<QJsonObject>()), "a{sv}");
    // The enumeration is known to the meta-type system as a 4-byte type but has no D-Bus
    // marshalling, hence the null signature.
    const int state = QMetaType::type("ApplicationState");
    ASSERT_NE(state, QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::sizeOf(state), 4);
    EXPECT_TRUE(QMetaType::typeFlags(state) & QMetaType::IsEnumeration);
    EXPECT_EQ(QDBusMetaType::typeToSignature(state), nullptr);
    // A repeated call must leave the existing type id as it is.
    DBus::registerTypes();
    EXPECT_EQ(QMetaType::type("ApplicationState"), state);
}
