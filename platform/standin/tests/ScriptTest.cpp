/*
 * Checks the order and defaults of scripted behaviours, the refusal of bad scripts and
 * configurations, and the conversion between JSON and D-Bus values. The refusal tests run through
 * tables of input and expected message, and fail if an input is accepted or the message lacks the
 * expected text. The scripts are built against one small table of methods, whose reply types
 * decide which replies are valid.
 */
#include "standin/Script.h"
#include "standin/DBusJson.h"
#include "standin/Settings.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace Platform::StandIn;
namespace json = boost::json;

namespace {

// Ping has no reply value, so it serves the cases about delays and errors, while the other three
// each stand for one type of reply.
const std::map<std::string, ReplyType> members{{"Ping", ReplyType::None},
                                               {"IsOn", ReplyType::Boolean},
                                               {"Uid", ReplyType::UInt32},
                                               {"Info", ReplyType::Dictionary}};

Script scriptOf(const std::string &methods)
{
    // Script reads the whole value while it is being built, so this local may go when the function
    // returns.
    const json::value value = json::parse(methods);
    return Script(&value, members);
}

} // namespace

TEST(Script, ListedBehavioursAreUsedInOrderAndTheLastOneRepeats)
{
    // Three entries are asked for four times: the first fails at once, the second answers true
    // after 30 ms, and the third serves both remaining calls.
    Script script = scriptOf(R"({"IsOn": [{"error": {"name": "org.example.Error.Busy"}},
                                          {"delayMs": 30, "reply": true},
                                          {"reply": false}]})");
    const Behaviour first = script.next("IsOn");
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->name, "org.example.Error.Busy");
    // The script gives no message, so the default from parseError must appear.
    EXPECT_EQ(first.error->message, "Scripted failure");

    const Behaviour second = script.next("IsOn");
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.delay, std::chrono::milliseconds(30));
    // The fallback is the opposite of the scripted value, here and in the loop below, so the
    // expected result can only come from the script.
    EXPECT_TRUE(second.replyOr(false));

    for (int i = 0; i < 2; ++i) {
        const Behaviour later = script.next("IsOn");
        // The third entry names no delay, so it is 0: the 30 ms of the second must not carry over.
        EXPECT_EQ(later.delay, std::chrono::milliseconds(0));
        EXPECT_FALSE(later.replyOr(true));
    }
}

TEST(Script, UnscriptedMethodAnswersAtOnceWithTheServicesOwnValue)
{
    // Ping is scripted and Uid is not, which shows that a script for one method leaves the others
    // at their defaults.
    Script script = scriptOf(R"({"Ping": {"delayMs": 5}})");
    const Behaviour behaviour = script.next("Uid");
    EXPECT_EQ(behaviour.delay, std::chrono::milliseconds(0));
    EXPECT_FALSE(behaviour.error);
    // Nothing is scripted for Uid, so replyOr must hand back the 7 that stands for the service's
    // own value.
    EXPECT_EQ(behaviour.replyOr<std::uint32_t>(7), 7u);
}

TEST(Script, RefusesBehavioursThatCannotBeAnsweredAndNamesTheKey)
{
    // Each script breaks one rule. 4294967296 is 2^32, one more than a 32-bit number can hold, and
    // the list with -1 in second place must be reported with index 1.
    const struct {
        std::string methods;
        std::string message;
    } cases[] = {
        {R"({"Pong": {}})", "unknown method 'Pong' in 'methods'"},
        {R"({"Ping": {"delay": 5}})", "methods.Ping: unknown key 'delay'"},
        {R"({"Ping": {"delayMs": -1}})", "methods.Ping: 'delayMs' must not be negative"},
        {R"({"Ping": {"delayMs": "5"}})", "methods.Ping: 'delayMs' must be a whole number of milliseconds"},
        {R"({"Ping": {"delayMs": 1.5}})", "methods.Ping: 'delayMs' must be a whole number of milliseconds"},
        {R"({"Ping": {"error": "org.example.Error"}})", "methods.Ping: 'error' must be an object with a 'name'"},
        {R"({"Ping": {"error": {"name": "NoDots"}}})", "'NoDots' is not a valid D-Bus error name"},
        {R"({"Ping": {"error": {"name": "org..Error"}}})", "'org..Error' is not a valid D-Bus error name"},
        {R"({"Ping": {"error": {"name": "org.1Error"}}})", "'org.1Error' is not a valid D-Bus error name"},
        {R"({"Ping": {"error": {"name": "org.ex-ample.Error"}}})", "is not a valid D-Bus error name"},
        {R"({"Ping": {"error": {"name": "org.example.Error", "text": "x"}}})", "unknown key 'text' in 'error'"},
        {R"({"Ping": {"error": {"name": "org.example.Error", "message": 3}}})", "the error 'message' must be a string"},
        {R"({"Ping": {"reply": true}})", "methods.Ping: the method has no reply value to script"},
        {R"({"IsOn": {"reply": 1}})", "methods.IsOn: 'reply' must be true or false"},
        {R"({"Uid": {"reply": 4294967296}})", "methods.Uid: 'reply' must be an unsigned 32-bit number"},
        {R"({"Uid": {"reply": "1000"}})", "methods.Uid: 'reply' must be an unsigned 32-bit number"},
        {R"({"Uid": [{"reply": 1}, {"reply": -1}]})", "methods.Uid[1]: 'reply' must be an unsigned 32-bit number"},
        {R"({"Uid": []})", "methods.Uid: the list of behaviours is empty"},
        {R"({"Uid": 5})", "methods.Uid: a behaviour must be an object"},
        {R"({"Info": {"reply": ["Mode"]}})", "methods.Info: 'reply' must be an object"},
    };
    for (const auto &c : cases) {
        // Adds the script to any failure below, as all the cases share the same lines.
        SCOPED_TRACE(c.methods);
        try {
            scriptOf(c.methods);
            // Reached only when the script was accepted. It marks the test as failed without
            // leaving it, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError &e) {
            // A partial match is enough, because some expected texts leave out the path at the
            // front of the message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, RefusesWhatNoStandInReads)
{
    // For "{" only the fixed start of the message is compared, since the rest is the JSON
    // library's own wording.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{", "configuration is not valid JSON"},
        {"[]", "configuration must be a JSON object"},
        {R"({"busname": "x"})", "unknown configuration key 'busname'"},
        {R"({"record": 1})", "'record' must be a file path"},
        {R"({"methods": []})", "'methods' must be an object keyed by method name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // "busName" is allowed here, so "busname" is refused for its spelling alone.
            Settings::fromText(c.text, {"busName"});
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Settings, ReadsTheRecordFileAndTheServicesOwnKeys)
{
    const Settings settings =
        Settings::fromText(R"({"record": "/tmp/calls.jsonl", "busName": "org.example.Hooks"})", {"busName"});
    // recordFile only builds the path from the text; the file need not exist.
    EXPECT_EQ(settings.recordFile(), std::filesystem::path("/tmp/calls.jsonl"));
    EXPECT_EQ(settings.stringOr("busName", "x"), "org.example.Hooks");
    // Default settings hold no keys, so a string falls back and there is no record file.
    EXPECT_EQ(Settings().stringOr("busName", "fallback"), "fallback");
    EXPECT_FALSE(Settings().recordFile());
}

TEST(DBusJson, AScriptedObjectBecomesADictionaryOfTheNearestTypes)
{
    // One member for each kind of JSON value that is converted here, with a nested object to show
    // that the conversion goes down a level.
    const json::value scripted =
        json::parse(R"({"on": true, "count": 3, "ratio": 0.5, "name": "x", "names": ["a"], "nested": {"k": false}})");
    const auto dictionary = toDictionary(scripted.as_object());
    std::map<std::string, std::string> types;
    for (const auto &[key, value] : dictionary)
        types[key] = value.peekValueType();
    // These are D-Bus signatures: 3 becomes a signed 32-bit "i", the list of strings "as", and the
    // nested object "a{sv}".
    EXPECT_EQ(types,
              (std::map<std::string, std::string>{
                  {"on", "b"}, {"count", "i"}, {"ratio", "d"}, {"name", "s"}, {"names", "as"}, {"nested", "a{sv}"}}));
    EXPECT_EQ(dictionary.at("count").get<std::int32_t>(), 3);
    // The nested dictionary is turned back into JSON and must equal what was scripted.
    EXPECT_EQ(toJson(dictionary.at("nested").get<std::map<std::string, sdbus::Variant>>()),
              json::parse(R"({"k": false})"));
    // A default json::value is null, for which D-Bus has no type, so the conversion must throw.
    EXPECT_THROW(toVariant(json::value()), std::invalid_argument);
}
