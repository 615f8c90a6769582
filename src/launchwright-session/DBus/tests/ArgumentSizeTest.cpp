/*
 * Runs checkArgumentSize over a table of argument lists placed at or just past the limit, with the
 * text held directly, in nested containers or spread over several arguments. A refusal must carry
 * the code InvalidArgs.
 */
#include "DBus/ArgumentSize.h"

#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QVector>
#include <gtest/gtest.h>

using DBus::checkArgumentSize;
using DBus::MaxArgumentSize;

TEST(ArgumentSize, CountsTheTextOfEveryArgumentAndEveryElementOfItsContainers)
{
    const QString full(MaxArgumentSize, QLatin1Char('a'));
    const QString half(MaxArgumentSize / 2, QLatin1Char('a'));
    struct Case {
        const char *what;
        QVariantList arguments;
        bool refused;
    };
    // Some rows show that more than text counts: MaxArgumentSize + 1 empty strings are refused, so
    // an element costs something even without characters. In the JSON row the two halves alone
    // stay within the limit, and the rest of the object tips it over.
    const Case cases[] = {
        {"a string of the limit", {full}, false},
        {"one character more", {full + 'a'}, true},
        {"two strings together", {half, half + 'a'}, true},
        {"bytes", {QByteArray(MaxArgumentSize + 1, 'a')}, true},
        {"a list of empty strings", {QStringList(QVector<QString>(MaxArgumentSize + 1).toList())}, true},
        {"a map's key", {QVariantMap{{full, 1}}}, true},
        {"a value in a map in a list", {QVariantList{QVariantMap{{"k", full}}}}, true},
        {"a variant", {QVariant::fromValue(QDBusVariant(full + 'a'))}, true},
        {"JSON", {QJsonObject{{"k", QJsonArray{half, half}}}}, true},
        {"numbers and small maps", {42, true, QVariantMap{{"sandbox", false}}, QJsonObject{{"k", 1}}}, false},
    };
    for (const Case &c : cases) {
        const Core::Error error = checkArgumentSize(c.arguments);
        EXPECT_EQ(error.isError(), c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(error.code(), Core::Error::InvalidArgs) << c.what;
        }
    }
}
