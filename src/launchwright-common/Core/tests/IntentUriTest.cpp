/*
 * Pins the text form of an intent: hints go into the query, the name and parameters into the
 * fragment, and a letter before each value gives its type. One test feeds toUri() output back into
 * fromUri(); the others try each direction alone with odd or bad input. Failure shows as an
 * invalid URL from toUri() and as a null name from fromUri().
 */
#include "Core/IntentUri.h"
#include "MessageLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <gtest/gtest.h>

using Core::IntentUri::fromUri;
using Core::IntentUri::toUri;

namespace {

QJsonObject parsedObject(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

std::string text(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TEST(IntentUriTest, EncodesNameHintsAndParametersAndReadsThemBack)
{
    EXPECT_EQ(toUri("Start", {}, {}).toString().toStdString(), "intent://#Intent;name=Start;end");

    const QUrl uri = toUri("Start", parsedObject(R"({"x": true})"), parsedObject(R"({"app": "a.b", "n": 2, "pi": 3.14159265})"));
    // Numbers are JSON doubles, so 2 becomes d.2, and they keep six significant digits: 3.14159265
    // is written as 3.14159 and stays that way when read back. The parameters appear in key order,
    // as QJsonObject stores them.
    EXPECT_EQ(uri.toString().toStdString(), "intent://?x=B.true#Intent;name=Start;app=S.a.b;n=d.2;pi=d.3.14159;end");

    const auto [name, hints, parameters] = fromUri(uri);
    EXPECT_EQ(name.toStdString(), "Start");
    EXPECT_EQ(text(hints), R"({"x":true})");
    EXPECT_EQ(text(parameters), R"({"app":"a.b","n":2,"pi":3.14159})");
}

TEST(IntentUriTest, RefusesValuesWithoutTypedForm)
{
    // A null warning means the refusal must be silent, as for a null hint.
    struct Case {
        const char *hints;
        const char *parameters;
        const char *warning;
    } cases[] = {
        {"{}", R"({"p": "a;b"})", "Cannot encode strings with semicolons"},
        {R"({"h": [1]})", "{}", "Intent URI conversion does not support arrays or maps"},
        {"{}", R"({"p": {}})", "Intent URI conversion does not support arrays or maps"},
        {R"({"h": null})", "{}", nullptr},
    };
    for (const Case &c : cases) {
        MessageLog log;
        EXPECT_FALSE(toUri("X", parsedObject(c.hints), parsedObject(c.parameters)).isValid()) << c.hints << c.parameters;
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << c.warning;
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
    EXPECT_FALSE(toUri("", {}, {}).isValid());
}

TEST(IntentUriTest, DecodesFragmentsByTheTypedValueRules)
{
    // Reading stops at the first item "end", so junk after it is ignored. A malformed number
    // becomes 0 and B.TRUE becomes false, but an empty item, a missing key or an unknown type
    // letter fails the whole URI. Of two values for one key the later stays.
    struct Case {
        const char *uri;
        const char *name; // nullptr: the failure result
        const char *parameters;
        const char *warning;
    } cases[] = {
        {"intent://#Intent;name=X;n=i.42;end", "X", R"({"n":42})", nullptr},
        {"intent://#Intent;name=X;n=i.abc;end", "X", R"({"n":0})", nullptr},
        {"intent://#Intent;name=X;n=d.x;end", "X", R"({"n":0})", nullptr},
        {"intent://#Intent;name=X;b=B.TRUE;end", "X", R"({"b":false})", nullptr},
        {"intent://#Intent;name=X;s=S.;end", "X", R"({"s":""})", nullptr},
        {"intent://#Intent;name=X;a=S.1;a=S.2;end", "X", R"({"a":"2"})", nullptr},
        {"intent://#Intent;name=fooend", "fooend", "{}", nullptr},
        {"intent://#Intent;name=X;a=S.bend", "X", R"({"a":"bend"})", nullptr},
        {"intent://#Intent;name=X;end;junk;end", "X", "{}", nullptr},
        {"intent://#Intent;name=;end", "", "{}", nullptr},
        {"intent://#Intent;name=X;;end", nullptr, "{}", "Invalid intent URI:"},
        {"intent://#Intent;name=X;=S.v;end", nullptr, "{}", "Invalid intent URI:"},
        {"intent://#Intent;name=X;v;end", nullptr, "{}", "Invalid intent URI:"},
        {"intent://#Intent;name=X;v=Q.1;end", nullptr, "{}", "Unknown intent value type:"},
        {"intent://#Intent;name=X;v=S;end", nullptr, "{}", "Intent URI with invalid value"},
        {"file:///x#Intent;name=X;end", nullptr, "{}", "Not an intent URI:"},
        {"intent://#Start;end", nullptr, "{}", "Not an intent URI:"},
        {"intent://#intent;name=X;END", nullptr, "{}", "Not an intent URI:"},
    };
    for (const Case &c : cases) {
        QString problem;
        const auto [name, hints, parameters] = fromUri(QUrl(c.uri), &problem);
        if (c.name) {
            EXPECT_EQ(name.toStdString(), c.name) << c.uri;
            // "name=;end" gives an empty name that is not null, which sets it apart from a
            // failure.
            EXPECT_FALSE(name.isNull()) << c.uri;
        } else {
            EXPECT_TRUE(name.isNull()) << c.uri;
        }
        EXPECT_EQ(text(parameters), c.parameters) << c.uri;
        // "-" replaces a null warning, since startsWith() needs a string and an empty one would
        // match any problem text.
        EXPECT_EQ(problem.startsWith(c.warning ? c.warning : "-"), c.warning != nullptr)
            << c.uri << " " << problem.toStdString();
    }
}

TEST(IntentUriTest, KeepsABadHintAsNullAndTheLaterOfTwoHints)
{
    QString problem;
    // A bad hint is reported, but the name still comes through; a bad parameter such as v=S fails
    // the whole URI instead.
    const auto [name, hints, parameters] = fromUri(QUrl("intent://?x=junk&y=S.1&y=S.2#Intent;name=X;end"), &problem);
    EXPECT_EQ(name.toStdString(), "X");
    EXPECT_EQ(text(hints), R"({"x":null,"y":"2"})");
    EXPECT_EQ(problem, "Intent URI with invalid value");
}
