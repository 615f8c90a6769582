/*
 * Checks how application, instance and task ids are taken apart from text, built from their parts
 * and turned back into text. Instance and task ids both wrap an application id, so the suites
 * share examples and expect a suffix to come off without changing the application in front of it.
 * Most checks run over tables, where invalid input is expected to keep its text rather than lose
 * it.
 */
#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"

#include "Core/tests/QtPrinters.h"

#include <gtest/gtest.h>

using Core::ApplicationId;
using Core::ApplicationInstanceId;
using Core::ApplicationTaskId;

namespace {

struct IdCase {
    QString text;
    bool valid;
    QString organization;
    QString name;
    QString string;
};

// The organization takes as many leading parts as it can while the rest still forms a name. In
// "org.example.app.9" the last part begins with a digit and cannot be a name, so the name is
// "app.9". In "org.Example.app" the capital keeps "Example" out of the organization, which leaves
// "org".
TEST(ApplicationId, SplitsAtTheLongestOrganizationThatLeavesAValidName)
{
    // The invalid rows have empty parts but still return their text unchanged. The one ending in a
    // newline makes sure that the line end is not overlooked when the text is matched.
    const IdCase cases[] = {
        {"org.example.app", true, "org.example", "app", "org.example.app"},
        {"org.example.my.app", true, "org.example.my", "app", "org.example.my.app"},
        {"org.Example.app", true, "org", "Example.app", "org.Example.app"},
        {"org.example.app.9", true, "org.example", "app.9", "org.example.app.9"},
        {"org.example.app.instance_2", true, "org.example.app", "instance_2", "org.example.app.instance_2"},
        {"example.9app", false, "", "", "example.9app"},
        {"app", false, "", "", "app"},
        {".app", false, "", "", ".app"},
        {"ORG.example.app", false, "", "", "ORG.example.app"},
        {"org.example.app\n", false, "", "", "org.example.app\n"},
        {"", false, "", "", ""},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        const ApplicationId id(item.text);
        EXPECT_EQ(id.isValid(), item.valid);
        EXPECT_EQ(id.organization().toString(), item.organization);
        EXPECT_EQ(id.applicationName().toString(), item.name);
        EXPECT_EQ(id.toString(), item.string);
    }
    EXPECT_TRUE(ApplicationId().isEmpty());
}

// Parts passed separately are taken as they are. An empty name is accepted and leaves the text
// with a trailing dot, while an empty organization makes the id invalid.
TEST(ApplicationId, FromOrganizationAndNameIsValidWithoutPatternCheck)
{
    const ApplicationId withoutName(QStringLiteral("org.example"), QString());
    EXPECT_TRUE(withoutName.isValid());
    EXPECT_EQ(withoutName.toString(), "org.example.");
    EXPECT_TRUE(withoutName.applicationName().isNull());
    EXPECT_FALSE(ApplicationId(QString(), QStringLiteral("app")).isValid());
}

TEST(ApplicationId, TextsTooLongForTheLengthFieldsAreInvalidAndKeptWhole)
{
    // The name alone has the maximum length, so "org." in front of it makes the text four
    // characters too long.
    const QString longName(ApplicationId::maxLength, QLatin1Char('a'));
    const QString tooLong = QStringLiteral("org.") + longName;
    const ApplicationId fromText(tooLong);
    EXPECT_FALSE(fromText.isValid());
    EXPECT_EQ(fromText.toString(), tooLong);
    EXPECT_FALSE(ApplicationId(QStringLiteral("org"), longName).isValid());
    EXPECT_FALSE(ApplicationInstanceId(tooLong + QStringLiteral(".instance_2")).isValid());
    EXPECT_FALSE(ApplicationTaskId(tooLong + QStringLiteral(".task_x")).isValid());

    // Four characters fewer make the whole text exactly as long as allowed. The application id is
    // valid, but no room is left for an instance or task suffix, so both ids built from it below
    // are invalid.
    const ApplicationId longest(QStringLiteral("org.") + longName.left(ApplicationId::maxLength - 4));
    ASSERT_TRUE(longest.isValid());
    EXPECT_FALSE(ApplicationInstanceId(longest, 2).isValid());
    EXPECT_FALSE(ApplicationTaskId(longest, QStringLiteral("sync")).isValid());
}

// A last part of "instance_" followed only by digits is the suffix, and it is kept as written:
// "02" is not shortened, no digits at all will do, and digits outside ASCII count too. With
// "instance_2x" the part belongs to the application name instead.
TEST(ApplicationInstanceId, ParsesAnInstanceSuffixOfDigitsOnly)
{
    struct Case {
        QString text;
        bool valid;
        QString application;
        QString suffix;
    };
    // In "app.instance_2" the text before the suffix is no application id by itself, so the
    // instance id is invalid and the whole text is reported as the application.
    const Case cases[] = {
        {"org.example.app.instance_2", true, "org.example.app", "instance_2"},
        {"org.example.app.instance_", true, "org.example.app", "instance_"},
        {"org.example.app.instance_02", true, "org.example.app", "instance_02"},
        {QStringLiteral("org.example.app.instance_") + QChar(0x0663), true, "org.example.app",
         QStringLiteral("instance_") + QChar(0x0663)},
        {"org.example.app.instance_2x", true, "org.example.app.instance_2x", ""},
        {"org.example.app", true, "org.example.app", ""},
        {"nodot", false, "nodot", ""},
        {".instance_1", false, ".instance_1", ""},
        {"app.instance_2", false, "app.instance_2", ""},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        const ApplicationInstanceId id(item.text);
        EXPECT_EQ(id.isValid(), item.valid);
        EXPECT_EQ(id.applicationId().toString(), item.application);
        EXPECT_EQ(id.instanceSuffix().toString(), item.suffix);
        EXPECT_EQ(id.hasInstanceSuffix(), !item.suffix.isEmpty());
        EXPECT_EQ(id.toString(), item.text);
    }
}

TEST(ApplicationInstanceId, BuiltFromAnApplicationAndANumber)
{
    const ApplicationId app(QStringLiteral("org.example.app"));
    // Number 0 stands for the application without a suffix, so its instance id reads the same as
    // the application id.
    EXPECT_EQ(ApplicationInstanceId(app, 0).toString(), "org.example.app");
    EXPECT_FALSE(ApplicationInstanceId(app, 0).hasInstanceSuffix());
    const ApplicationInstanceId third(app, 3);
    EXPECT_EQ(third.toString(), "org.example.app.instance_3");
    EXPECT_EQ(third.applicationId().toString(), "org.example.app");
    EXPECT_EQ(third.instanceSuffix().toString(), "instance_3");
}

// Unlike an instance suffix, the task part is required, and it needs at least one character after
// "task_". Only the part after the last dot counts, so "task_a.b" offers "b" and fails. An invalid
// id reports its whole text as the application and no task name.
TEST(ApplicationTaskId, ParsesTheTaskNameAfterTheLastDot)
{
    struct Case {
        QString text;
        bool valid;
        QString application;
        QString task;
    };
    const Case cases[] = {
        {"org.example.app.task_sync", true, "org.example.app", "sync"},
        {"org.example.app.task_", false, "org.example.app.task_", ""},
        {"org.example.app.Task_x", false, "org.example.app.Task_x", ""},
        {"org.example.app.task_a.b", false, "org.example.app.task_a.b", ""},
        {"task_x", false, "task_x", ""},
        {"app.task_x", false, "app.task_x", ""},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        const ApplicationTaskId id(item.text);
        EXPECT_EQ(id.isValid(), item.valid);
        EXPECT_EQ(id.applicationId().toString(), item.application);
        EXPECT_EQ(id.taskName().toString(), item.task);
        EXPECT_EQ(id.toString(), item.text);
    }
}

TEST(ApplicationTaskId, BuiltFromAnApplicationAndATaskName)
{
    const ApplicationId app(QStringLiteral("org.example.app"));
    EXPECT_FALSE(ApplicationTaskId(app, QString()).isValid());
    const ApplicationTaskId sync(app, QStringLiteral("sync"));
    EXPECT_TRUE(sync.isValid());
    EXPECT_EQ(sync.toString(), "org.example.app.task_sync");
    EXPECT_EQ(sync.taskName().toString(), "sync");
    EXPECT_EQ(sync.applicationId().toString(), "org.example.app");
}

// Instance and task suffixes are both removed. Any other last part, such as "foo", is an ordinary
// part of the application id, and text that is no valid id gives an empty one.
TEST(ApplicationId, FromProcessIdGivesTheApplicationPart)
{
    const std::pair<QString, QString> cases[] = {
        {"org.example.app.instance_3", "org.example.app"},
        {"org.example.app.task_sync", "org.example.app"},
        {"org.example.app", "org.example.app"},
        {"org.example.app.foo", "org.example.app.foo"},
        {"app", ""},
        {".x", ""},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ApplicationId::fromProcessId(text).toString(), expected);
    }
    EXPECT_EQ(ApplicationId::fromProcessId(QStringLiteral("org.example.app.foo")).organization().toString(),
              "org.example.app");
}

// A character that is not kept becomes "_" and its code in hexadecimal: "-" gives "_2d". The
// underscore is escaped as well, as "_5f", so it cannot be confused with the start of an escape.
TEST(ApplicationId, FromDesktopFileEscapesTheBaseName)
{
    // The code is taken as a signed byte: 0xe9 is -23, which is written "-17" in hexadecimal. A
    // character beyond Latin-1 comes out as "_0", but a digit of another script is kept. A path
    // without a base name or without the exact suffix ".desktop" gives an empty id.
    const std::pair<QString, QString> cases[] = {
        {"/usr/share/applications/my-app.desktop", "ru.zyl.my_2dapp"},
        {"my_app.beta.desktop", "ru.zyl.my_5fapp_2ebeta"},
        {QStringLiteral("caf") + QChar(0xe9) + QStringLiteral(" 1.desktop"), "ru.zyl.caf_-17_201"},
        {QString(QChar(0x4e2d)) + QStringLiteral("x.desktop"), "ru.zyl._0x"},
        {QString(QChar(0x0663)) + QStringLiteral(".desktop"), QStringLiteral("ru.zyl.") + QChar(0x0663)},
        {"/a/b/.desktop", ""},
        {"App.DESKTOP", ""},
        {"app", ""},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(ApplicationId::fromDesktopFile(path).toString(), expected);
    }
    // The organisation is fixed, whatever the pattern would make of the text.
    const ApplicationId fromFile = ApplicationId::fromDesktopFile(QStringLiteral("9app.desktop"));
    EXPECT_EQ(fromFile.toString(), "ru.zyl.9app");
    EXPECT_EQ(fromFile.organization().toString(), "ru.zyl");
    // Parsing the same text splits it elsewhere: "9app" cannot be a name because of its digit, so
    // "zyl.9app" becomes the name and "ru" the organization.
    EXPECT_EQ(ApplicationId(QStringLiteral("ru.zyl.9app")).organization().toString(), "ru");
}

} // namespace
