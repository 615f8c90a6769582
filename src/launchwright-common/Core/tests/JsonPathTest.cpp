/*
 * Covers reading, writing and expanding paths such as a[1].u in JSON objects, and turning JSON
 * into QVariant types. resolve() turns a pattern into the concrete paths present, value() reads at
 * one path, and setValue() changes the object it is given. Results are mostly compared as lists of
 * paths or compact JSON text.
 */
#include "Core/JsonPath.h"
#include "Core/Types.h"
#include "MessageLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

std::string text(const QJsonValue &value)
{
    // Inside an array an undefined value would turn into null, so it is named here first. The
    // array wrapper is needed because a QJsonDocument holds an object or array, not a bare value.
    if (value.isUndefined())
        return "undefined";
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TEST(JsonPathTest, ResolvesPatternsToThePathsPresent)
{
    // A negative index counts from the end: in a list of three, -1 gives list[2], while -4 and 3
    // lie outside and give no path. Empty segments are passed over, so .o..*.q gives o.p.q. An
    // index that cannot be parsed is dropped and the path before it is kept.
    struct Case {
        const char *document;
        const char *pattern;
        QStringList paths;
    } cases[] = {
        {R"({"files": ["a", "b"]})", "files[*]", {"files[0]", "files[1]"}},
        {R"({"files": []})", "files[*]", {}},
        {"{}", "files[*]", {}},
        {R"({"x": {"uri": 1}, "y": {"v": 2}})", "*.uri", {"x.uri"}},
        {R"({"list": [1, 2, 3]})", "list[-1]", {"list[2]"}},
        {R"({"list": [1, 2, 3]})", "list[-4]", {}},
        {R"({"list": [1, 2, 3]})", "list[3]", {}},
        {R"({"a": [[1], [2, 3]]})", "a[*][*]", {"a[0][0]", "a[1][0]", "a[1][1]"}},
        {R"({"a": [{"u": 1}, {"v": 2}, {"u": 3}]})", "a[*].u", {"a[0].u", "a[2].u"}},
        {R"({"o": {"p": {"q": 1}}})", ".o..*.q", {"o.p.q"}},
        {"{}", "", {""}},
        {R"({"a": 1})", "a[x]", {"a"}},
        {R"({"a": [1]})", "a[0", {"a"}},
        {R"({"a": 1})", "a.b", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Core::JsonPath::resolve(object(c.document), c.pattern), c.paths) << c.document << " " << c.pattern;
}

TEST(JsonPathTest, LogsTheMalformedIndex)
{
    MessageLog log;
    Core::JsonPath::resolve(object(R"({"a": 1})"), "a[x]");
    EXPECT_TRUE(log.contains("JSON path error: could not parse index")) << log.lines().join('|').toStdString();
}

TEST(JsonPathTest, ReadsValues)
{
    // Reading a key from the number 5 gives null, but an index past the end gives undefined. A
    // star is skipped when reading one value: a.*.b reads a.b.
    struct Case {
        const char *document;
        const char *path;
        std::string value;
    } cases[] = {
        {R"({"a": 5})", "a.b", "[null]"},       {R"({"a": [1]})", "a[7]", "undefined"},
        {R"({"a": [1, 2]})", "a[-1]", "[2]"},   {R"({"a": {"b": 3}})", "a..b", "[3]"},
        {R"({"a": {"b": 3}})", "a.*.b", "[3]"}, {R"({"a": [1]})", "", R"([{"a":[1]}])"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(Core::JsonPath::value(object(c.document), c.path)), c.value) << c.document << " " << c.path;
}

TEST(JsonPathTest, WritesValuesAndLeavesTheDocumentForIndexesOutsideArrays)
{
    // Missing objects are created and a plain value in the way is replaced, as the 5 in a gives
    // way to {"b":1}. Arrays do not grow: with one element, a[1] and a[-2] leave the document as
    // it was.
    struct Case {
        const char *document;
        const char *path;
        const char *result;
    } cases[] = {
        {"{}", "a.b", R"({"a":{"b":1}})"},
        {R"({"a": 5})", "a.b", R"({"a":{"b":1}})"},
        {R"({"a": [0, {"u": 0}]})", "a[1].u", R"({"a":[0,{"u":1}]})"},
        {R"({"a": [0, 0]})", "a[-1]", R"({"a":[0,1]})"},
        {R"({"a": [0]})", "a.*", R"({"a":[0]})"},
        {R"({"a": [0]})", "a[1]", R"({"a":[0]})"},
        {R"({"a": [0]})", "a[-2]", R"({"a":[0]})"},
        {R"({"a": [0]})", "a[5].b", R"({"a":[0]})"},
    };
    for (const Case &c : cases) {
        QJsonObject document = object(c.document);
        Core::JsonPath::setValue(document, c.path, 1);
        EXPECT_EQ(QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString(), c.result) << c.path;
    }
}

TEST(JsonTypesTest, KeepsTheElementTypeOfUniformArrays)
{
    const QVariantMap map = Core::Types::jsonObjectToVariantMap(object(R"({
        "numbers": [1, 2], "mixed": [1, "x"], "flags": [true], "names": ["a"], "empty": [],
        "maps": [{"k": [1]}], "inner": {"names": ["b"]}, "plain": 7})"));
    // JSON numbers are doubles, so [1, 2] becomes QList<double>. Mixed and empty arrays have no
    // single element type and fall back to QVariantList.
    EXPECT_EQ(map.value("numbers").userType(), qMetaTypeId<QList<double>>());
    EXPECT_EQ(map.value("mixed").userType(), QMetaType::QVariantList);
    EXPECT_EQ(map.value("flags").userType(), qMetaTypeId<QList<bool>>());
    EXPECT_EQ(map.value("names").userType(), QMetaType::QStringList);
    EXPECT_EQ(map.value("empty").userType(), QMetaType::QVariantList);
    const auto maps = map.value("maps").value<QList<QVariantMap>>();
    ASSERT_EQ(maps.size(), 1);
    // Within an array of objects the element type is not kept: [1] arrives as QVariantList, though
    // numbers above is a QList<double>. The array in the nested object inner does keep its type.
    EXPECT_EQ(maps.first().value("k").userType(), QMetaType::QVariantList);
    EXPECT_EQ(map.value("inner").toMap().value("names").userType(), QMetaType::QStringList);
    EXPECT_EQ(map.value("plain").toDouble(), 7);
}

TEST(JsonTypesTest, RefusesArraysOfArraysAndOfNulls)
{
    MessageLog log;
    // An invalid QVariant is the failure result, and the log gives the reason.
    EXPECT_FALSE(Core::Types::jsonArrayToVariant(QJsonArray{QJsonArray{1}}).isValid());
    EXPECT_TRUE(log.contains("JSON array of arrays are not supported"));
    EXPECT_FALSE(Core::Types::jsonArrayToVariant(QJsonArray{QJsonValue(), QJsonValue()}).isValid());
    EXPECT_TRUE(log.contains("Unknown JSON value type"));
}
