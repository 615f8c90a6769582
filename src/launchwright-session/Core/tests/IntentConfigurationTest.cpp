/*
 * Checks how intent definitions are found and read: loadForIntent() looks for "<name>.intent" in
 * the configured directory, fills in the required parameters and hints, and returns whether the
 * intent is defined. The tests lay out their files in a temporary directory, so installed
 * definitions play no part. They cover malformed content, edits between two requests, names with
 * path elements and how the directory is chosen.
 */
#include "Core/IntentConfiguration.h"

#include "Core/tests/MessageLog.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using Core::IntentConfiguration;

TEST(IntentConfigurationTest, ReadsDefinitionFilesByTheirRules)
{
    // A "requiredParams" that is no list, or "hints" that is no object, is ignored and the intent
    // stays defined. A list holding anything but strings, as ["a", 1], makes the intent undefined
    // and leaves a message. A null message means the log is not checked.
    struct Case {
        const char *content; // nullptr: no file
        bool defined;
        QStringList required;
        QVariantMap hints;
        const char *message;
    } cases[] = {
        {"{}", true, {}, {}, nullptr},
        {R"({"requiredParams": ["uri"], "hints": {"mimeContent": ["uri"], "showDialog": true}, "other": 1})",
         true,
         {"uri"},
         {{"mimeContent", QStringList{"uri"}}, {"showDialog", true}},
         nullptr},
        {R"({"requiredParams": [], "hints": [1]})", true, {}, {}, nullptr},
        {R"({"requiredParams": "uri"})", true, {}, {}, nullptr},
        {R"({"requiredParams": [1, 2]})", false, {}, {}, "requiredParams must be a list of strings"},
        {R"({"requiredParams": ["a", 1]})", false, {}, {}, "requiredParams must be a list of strings"},
        {"{ not json", false, {}, {}, "Malformed intent configuration for"},
        {"[]", true, {}, {}, nullptr},
        {nullptr, false, {}, {}, "Standard intent not defined:"},
    };
    for (const Case &c : cases) {
        // A new directory for each case, so that the case without a file cannot find the one
        // written before it.
        TestSupport::TempDir dir;
        if (c.content)
            dir.write("intents/Share.intent", c.content);
        IntentConfiguration configuration(QString::fromStdString((dir.path() / "intents").string()));
        // Set up before the load so that it catches what the load logs.
        MessageLog log;
        IntentConfiguration::Configuration read;
        EXPECT_EQ(configuration.loadForIntent("Share", read), c.defined) << (c.content ? c.content : "no file");
        EXPECT_EQ(read.requiredParams, c.required);
        EXPECT_EQ(read.hints, c.hints) << (c.content ? c.content : "no file");
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.message;
        }
    }
}

TEST(IntentConfigurationTest, ReadsEditsWithTheNextRequest)
{
    TestSupport::TempDir dir;
    const auto file = dir.write("intents/Share.intent", R"({"hints": {"a": 1}})");
    IntentConfiguration configuration(QString::fromStdString(file.parent_path().string()));
    IntentConfiguration::Configuration read;
    ASSERT_TRUE(configuration.loadForIntent("Share", read));
    dir.write("intents/Share.intent", R"({"hints": {"a": 2}})");
    // The same object reads twice, so content cached by the first request would still show 1 here.
    ASSERT_TRUE(configuration.loadForIntent("Share", read));
    EXPECT_EQ(read.hints.value("a").toDouble(), 2);
}

TEST(IntentConfigurationTest, OpensNoFileOutsideTheDirectoryForNamesWithPathElements)
{
    TestSupport::TempDir dir;
    dir.write("evil.intent", "{}");
    dir.write("intents/.hidden.intent", "{}");
    dir.write("intents/sub/x.intent", "{}");
    IntentConfiguration configuration(QString::fromStdString((dir.path() / "intents").string()));
    IntentConfiguration::Configuration read;
    // The first three names would reach an existing file if simply joined to the directory, as
    // "../evil" would reach evil.intent. A false result thus comes from the name, not from a
    // missing file.
    for (const char *name : {"../evil", ".hidden", "sub/x", ""})
        EXPECT_FALSE(configuration.loadForIntent(name, read)) << name;
}

TEST(IntentConfigurationTest, DefinesNothingWithoutADirectoryEvenInTheWorkingDirectory)
{
    TestSupport::TempDir dir;
    // A relative lookup would find this file once the working directory has been changed below.
    dir.write("Share.intent", "{}");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    IntentConfiguration configuration{QString()};
    IntentConfiguration::Configuration read;
    EXPECT_FALSE(configuration.loadForIntent("Share", read));
    // The working directory belongs to the whole process, and the temporary one is about to be
    // removed.
    QDir::setCurrent(previous);
}

TEST(IntentConfigurationTest, LocatesTheDirectoryUnderTheUsersDataLocation)
{
    TestSupport::TempDir dir;
    dir.write("data/launchwright/intents/Share.intent", "{}");
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", (dir.path() / "data").string());
    // Points at a directory that was not created, so system-wide definitions cannot satisfy the
    // lookup.
    TestSupport::ScopedEnv dataDirs("XDG_DATA_DIRS", (dir.path() / "none").string());
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName("launchwright");
    IntentConfiguration configuration;
    // The name is put back before the load, which still succeeds: the directory is settled when
    // the object is built.
    QCoreApplication::setApplicationName(name);
    IntentConfiguration::Configuration read;
    EXPECT_TRUE(configuration.loadForIntent("Share", read));
}
