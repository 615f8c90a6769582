#include "RuntimeBuses.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"
#include "tests/platform/SignalCatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// A list of replies is used up in order, while set_level has an output type but no scripted reply.
// The property Text holds the word true as a string, beside the real boolean Flag, to show that
// types come from the JSON value and not from its spelling.
const char *const Config = R"({
    "name": "com.example.Source",
    "objects": [{"path": "/com/example/request", "interface": "com.example.request",
                 "methods": {"get_state": {"out": "s"}, "set_level": {"in": "su", "out": "b"}, "poke": {}},
                 "properties": {"Flag": true, "Text": "true", "Count": 7}}],
    "methods": {"get_state": [{"reply": "first"}, {"reply": "second"}],
                "poke": {"error": {"name": "com.example.Error.Busy"}}}
})";

class SignalsStandInTest : public RuntimeBusTest {
protected:
    static QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments = {},
                             const QString &path = QStringLiteral("/com/example/request"))
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("com.example.Source"), path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection::systemBus().call(message);
    }

    static QVariant property(const char *name)
    {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("com.example.request"), QString::fromLatin1(name)});
        // Get wraps the value in a D-Bus variant, which is taken off here. After a failed call the
        // result is an invalid QVariant.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    TestSupport::StandIn source{"signals-standin", systemAddress(), "com.example.Source", Config};
};

TEST_F(SignalsStandInTest, AnswersItsMethodsAsScriptedAndRecordsTheirArguments)
{
    EXPECT_EQ(call("com.example.request", "get_state").arguments().value(0).toString(), "first");
    EXPECT_EQ(call("com.example.request", "get_state").arguments().value(0).toString(), "second");
    // When the scripted replies run out, the last one is repeated.
    EXPECT_EQ(call("com.example.request", "get_state").arguments().value(0).toString(), "second");
    const QDBusMessage level = call("com.example.request", "set_level", {QStringLiteral("max"), 3u});
    ASSERT_EQ(level.type(), QDBusMessage::ReplyMessage) << level.errorMessage().toStdString();
    // Without a scripted reply the method still answers in its declared type, here a boolean
    // false.
    EXPECT_EQ(level.arguments().value(0).toBool(), false);
    EXPECT_EQ(call("com.example.request", "poke").errorName(), "com.example.Error.Busy");

    // The five calls are three of get_state, then set_level at index 3, then poke.
    const auto records = source.waitForRecords(5);
    EXPECT_EQ(records[3].at("member"), "set_level");
    EXPECT_EQ(records[3].at("args"), boost::json::array({"max", 3}));
    EXPECT_EQ(records[3].at("interface"), "com.example.request");
}

TEST_F(SignalsStandInTest, ServesPropertiesInTheTypeOfTheirValue)
{
    EXPECT_EQ(property("Flag").userType(), QMetaType::Bool);
    EXPECT_EQ(property("Text").userType(), QMetaType::QString);
    EXPECT_EQ(property("Text").toString(), "true");
    EXPECT_EQ(property("Count").userType(), QMetaType::UInt);
}

TEST_F(SignalsStandInTest, EmitsEachArgumentAsTheValueItHoldsFromItsOwnConnection)
{
    SignalCatcher catcher;
    // The path is not among the configured objects, so signals can be emitted from anywhere.
    // Naming the service makes QtDBus deliver only signals sent by that name's owner.
    ASSERT_TRUE(QDBusConnection::systemBus().connect("com.example.Source", "/com/example/elsewhere",
                                                     "com.example.signal", "changed", &catcher,
                                                     SLOT(caught(QDBusMessage))));
    const QDBusMessage emitted =
        call("ru.zyl.Talvor.StandIn.SignalsControl", "Emit",
             {"/com/example/elsewhere", "com.example.signal", "changed",
              QVariantList{QStringLiteral("on"), 5u, true, QVariant::fromValue(QDBusObjectPath("/a/b")),
                           QVariantMap{{QStringLiteral("k"), 1}}}},
             QStringLiteral("/ru/zyl/Talvor/StandIn/Signals"));
    ASSERT_EQ(emitted.type(), QDBusMessage::ReplyMessage) << emitted.errorMessage().toStdString();
    ASSERT_TRUE(spinUntil([&] { return !catcher.messages.isEmpty(); }));
    const QDBusMessage &signal = catcher.messages.first();
    // The nested list is unpacked into separate arguments of their own types: string, unsigned,
    // boolean, object path and map. Had it been passed on whole, the signature would be that of a
    // single array.
    EXPECT_EQ(signal.signature().toStdString(), "suboa{sv}");
    EXPECT_EQ(signal.arguments().value(0).toString(), "on");
    EXPECT_EQ(signal.arguments().value(1).toUInt(), 5u);

    // An object path must begin with a slash, so this Emit has to be answered with an error.
    const QDBusMessage refused = call("ru.zyl.Talvor.StandIn.SignalsControl", "Emit",
                                      {"no path", "com.example.signal", "changed", QVariantList{}},
                                      QStringLiteral("/ru/zyl/Talvor/StandIn/Signals"));
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
}

class SignalsStandInConfiguration : public RuntimeBusTest {};

TEST_F(SignalsStandInConfiguration, AConfigurationItCannotUseEndsItWithTheKeyNamed)
{
    TestSupport::TempDir dir("signals-config");
    // Each pair is a configuration and the text its error must contain: a missing name, an unknown
    // key, a missing path, and a property whose null value has no D-Bus type.
    for (const auto &[config, key] : std::vector<std::pair<std::string, std::string>>{
             {R"({"objects": []})", "name"},
             {R"({"name": "a.b", "objects": [{"path": "/x", "interface": "a.b", "signals": {}}]})", "signals"},
             {R"({"name": "a.b", "objects": [{"interface": "a.b"}]})", "path"},
             {R"({"name": "a.b", "objects": [{"path": "/x", "interface": "a.b", "properties": {"P": null}}]})", "null"},
         }) {
        const auto file = dir.path() / "config.json";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program reads it, and each round overwrites the one before.
        std::ofstream(file) << config;
        const auto result = TestSupport::Process::run({TestSupport::StandIn::programPath("signals-standin").string(),
                                                       "--config", file.string(), "--address", systemAddress()});
        EXPECT_EQ(result.exitCode, 1) << config;
        EXPECT_NE(result.err.find(key), std::string::npos) << config << ": " << result.err;
    }
}

} // namespace
