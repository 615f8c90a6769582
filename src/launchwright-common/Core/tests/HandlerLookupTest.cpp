/*
 * Checks which applications are offered for a URI, in what order, and how defaults are read from
 * and written to mimeapps.list. The tests first write desktop entries and, where needed, the
 * defaults file into the fixture's directory, then build a registry that loads them, so this order
 * matters. Results are application IDs made of "ru.zyl." and the entry's file name. Tests that
 * edit defaults compare the whole file text and often build a second registry, because the first
 * one answers from what it holds in memory.
 */
#include "Core/ApplicationRegistry.h"

#include "Core/tests/MessageLog.h"
#include "Core/tests/QtPrinters.h"
#include "Core/tests/RegistryFixture.h"

#include "support/Process.h"

#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>

using Core::ApplicationId;
using Core::HandlerFilters;

namespace {

class HandlerLookupTest : public RegistryFixture {
protected:
    // One application per declared type, named after the file.
    void declare(const std::string &name, const std::string &mimeTypes, const std::string &extra = {})
    {
        // GLib's readers skip entries whose program does not exist.
        systemApp(name + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name +
                                         "\nExec=true\nMimeType=" + mimeTypes + "\n" + extra);
    }
    // Creates the file and returns its URL. The content is C source whatever the name, so a.png
    // counting as image/png in the tests below shows that the extension decides.
    QUrl localFile(const std::string &name)
    {
        return QUrl::fromLocalFile(QString::fromStdString(dir.write("files/" + name, "int main() {}\n").string()));
    }
};

TEST_F(HandlerLookupTest, ListsHandlersInStageOrder)
{
    declare("mime", "application/octet-stream;");
    declare("exact", "x-url-handler/h:8080/a/b;");
    declare("prefix", "x-url-handler/h:8080/a/*;");
    declare("host", "x-url-handler/h:8080/*;");
    declare("scheme", "x-scheme-handler/s;");
    declare("deeper", "x-url-handler/h:8080/a/b/*;");
    declare("bare", "x-url-handler/h:8080;");
    declare("noport", "x-url-handler/h/*;x-url-handler/h;");
    const auto registry = makeRegistry();

    EXPECT_EQ(registry->handlersForUri(QUrl("s://h:8080/a/b")),
              QStringList({"ru.zyl.scheme", "ru.zyl.host", "ru.zyl.prefix", "ru.zyl.exact", "ru.zyl.mime"}));
    // Only the host key when the path has no segment; no default port is made up.
    EXPECT_EQ(registry->handlersForUri(QUrl("s://h/")), QStringList({"ru.zyl.scheme", "ru.zyl.noport"}));
    EXPECT_EQ(registry->handlersForUri(QUrl("s://h:8080")),
              QStringList({"ru.zyl.scheme", "ru.zyl.bare", "ru.zyl.mime"}));
}

TEST_F(HandlerLookupTest, FiltersSwitchOffTheSchemeAndUrlStages)
{
    declare("scheme", "x-scheme-handler/s;");
    declare("host", "x-url-handler/h/*;");
    declare("other", "x-url-handler/g/*;");
    const auto registry = makeRegistry();
    const QUrl url("s://h/a");
    // The first list holds hosts to ignore, the second schemes, and "all" switches the whole stage
    // off. Ignoring scheme s still leaves the host entry. The scheme match is case-sensitive, so
    // "S" leaves s alone, and ignoring host g has no effect on h.
    const std::pair<HandlerFilters, QStringList> cases[] = {
        {{}, {"ru.zyl.scheme", "ru.zyl.host"}},
        {{{}, {"all"}}, {"ru.zyl.host"}},
        {{{}, {"s"}}, {"ru.zyl.host"}},
        {{{}, {"S"}}, {"ru.zyl.scheme", "ru.zyl.host"}},
        {{{"h"}, {}}, {"ru.zyl.scheme"}},
        {{{"all"}, {}}, {"ru.zyl.scheme"}},
        {{{"g"}, {}}, {"ru.zyl.scheme", "ru.zyl.host"}},
    };
    for (const auto &[filters, expected] : cases) {
        SCOPED_TRACE(filters.ignoreHosts.join(",").toStdString() + "|" + filters.ignoreSchemes.join(",").toStdString());
        EXPECT_EQ(registry->handlersForUri(url, filters), expected);
    }
    // With no host there is no URL key to look up, so the scheme stage alone answers.
    EXPECT_EQ(registry->handlersForUri(QUrl("s:/a")), QStringList({"ru.zyl.scheme"}));
}

TEST_F(HandlerLookupTest, LocalFilesSkipSchemeAndUrlStagesAndParentsNeedTheFlag)
{
    declare("scheme", "x-scheme-handler/file;");
    declare("csource", "text/x-csrc;");
    declare("parents", "text/plain;", "X-Tuvo-Support-Mime-Parents=true\n");
    declare("plain", "text/plain;");
    declare("both", "x-scheme-handler/s;application/octet-stream;");
    const auto registry = makeRegistry();

    // text/x-csrc has text/plain as its parent type. parents sets the flag and is found through
    // that parent, after the direct match; plain lacks the flag and is left out, and the handler
    // for the file scheme is not consulted.
    EXPECT_EQ(registry->handlersForUri(localFile("a.c")), QStringList({"ru.zyl.csource", "ru.zyl.parents"}));
    EXPECT_EQ(registry->handlersForUri(localFile("a.txt")), QStringList({"ru.zyl.parents", "ru.zyl.plain"}));
    // Listed once, at its first stage.
    EXPECT_EQ(registry->handlersForUri(QUrl("s://h/a")), QStringList({"ru.zyl.both"}));
}

TEST_F(HandlerLookupTest, WildcardsExpandOverTheMimeDatabase)
{
    declare("images", "image/*;");
    declare("everything", "*;");
    // Cutting these patterns at their first star would match application/octet-stream and
    // image/png, so twostars must show up in none of the lists below.
    declare("twostars", "a*b*;image/png*x;");
    declare("verbatim", "x-url-handler/h/*;");
    const auto registry = makeRegistry();

    EXPECT_EQ(registry->handlersForUri(localFile("a.png")), QStringList({"ru.zyl.everything", "ru.zyl.images"}));
    EXPECT_EQ(registry->handlersForUri(localFile("a.txt")), QStringList({"ru.zyl.everything"}));
    EXPECT_EQ(registry->handlersForUri(QUrl("s://h/a")), QStringList({"ru.zyl.verbatim", "ru.zyl.everything"}));
}

// The groups of the freedesktop file; only the first names defaults.
const std::string EveryGroup = "[Default Applications]\n"
                               "text/plain=b.desktop\n"
                               "\n"
                               "[Added Associations]\n"
                               "text/plain=a.desktop;\n"
                               "image/png=c.desktop;\n"
                               "\n"
                               "[Removed Associations]\n"
                               "text/plain=b.desktop;\n"
                               "text/html=a.desktop;\n";

TEST_F(HandlerLookupTest, DefaultsComeOnlyFromTheFirstInstalledNameOfTheDefaultGroup)
{
    declare("a", "text/plain;text/html;");
    declare("b", "text/plain;");
    declare("c", "image/png;");
    struct Case {
        std::string file;
        QString text, png, html;
    };
    // A value may list several names and the first installed one wins:
    // "missing.desktop;b.desktop;a.desktop" gives b. Blanks around the equals sign do no harm, but
    // the blank before c.desktop in the png line keeps that name from matching, so png has no
    // default there. Lines starting with # are skipped.
    const Case cases[] = {
        {EveryGroup, "ru.zyl.b", "", ""},
        // Lines before any group, associations and removals name no default.
        {"text/plain=a.desktop\n[Added Associations]\nimage/png=c.desktop;\n"
         "[Removed Associations]\ntext/plain=a.desktop;\ntext/html=a.desktop;\n",
         "", "", ""},
        {"[Added Associations]\n"
         "text/plain=missing.desktop;\n"
         "#text/html=a.desktop\n"
         " [Default Applications]\n"
         "[Default Applications]\n"
         "text/plain = missing.desktop;b.desktop;a.desktop\n"
         "image/png=missing.desktop; c.desktop\n"
         "#text/html=a.desktop\n"
         "application/x-other=b.desktop\n"
         "[Removed Associations]\n"
         "image/png=c.desktop\n",
         "ru.zyl.b", "", ""},
        // A header with trailing blanks still opens the group; a repeated one adds to it.
        {"[Default Applications]  \ntext/plain=a.desktop\n[Added Associations]\nimage/png=c.desktop\n"
         "[Default Applications]\ntext/html=a.desktop\n",
         "ru.zyl.a", "", "ru.zyl.a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        dir.write("config/mimeapps.list", c.file);
        const auto registry = makeRegistry();
        EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.txt")), c.text);
        EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.png")), c.png);
        EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.html")), c.html);
    }
}

TEST_F(HandlerLookupTest, RemovingDefaultsUndoesWhatWasSetWhateverTheOtherGroupsSay)
{
    declare("a", "text/plain;text/html;");
    declare("b", "text/plain;");
    declare("c", "image/png;");
    // Adds a second default group at the end of the file, so that writing also has to merge the
    // two.
    dir.write("config/mimeapps.list", EveryGroup + "\n[Default Applications]\ntext/html=a.desktop\n");
    // Starts at the newline before the header, so the blank line between the groups belongs to
    // this part and must survive the writes.
    const std::string otherGroups = EveryGroup.substr(EveryGroup.find("\n[Added"));
    const QUrl text = localFile("a.txt");
    const QUrl html = localFile("a.html");

    auto registry = makeRegistry();
    registry->setDefaultHandlerForUri(text, ApplicationId(QStringLiteral("ru.zyl.a")));
    registry->setDefaultHandlerForUri(localFile("a.png"), ApplicationId(QStringLiteral("ru.zyl.c")));
    // text/plain is rewritten in place, text/html comes over from the repeated group, and
    // image/png had no default line, so it goes to the end.
    EXPECT_EQ(readMimeapps(), "[Default Applications]\ntext/plain=a.desktop\ntext/html=a.desktop\n"
                              "image/png=c.desktop\n" +
                                  otherGroups);
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.a")));
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.c")));
    // The header stays when its last line is gone. b.desktop, the default before a was set, is not
    // brought back.
    EXPECT_EQ(readMimeapps(), "[Default Applications]\n" + otherGroups);
    registry = makeRegistry();
    for (const QUrl &url : {text, html, localFile("a.png")})
        EXPECT_EQ(registry->defaultHandlerForUrl(url), "") << url.toString().toStdString();
}

TEST_F(HandlerLookupTest, SettingADefaultChangesOnlyItsLineAndPutsTheDefaultsFirst)
{
    declare("a", "text/plain;");
    declare("b", "text/plain;");
    // The default group names text/plain twice and sits below another group. Setting b must leave
    // one text/plain line at the place of the first and move the group up to just below the
    // leading comment.
    dir.write("config/mimeapps.list", "# written by hand\n"
                                      "[Added Associations]\n"
                                      "text/plain=a.desktop;\n"
                                      "\n"
                                      "[Default Applications]\n"
                                      "text/plain=a.desktop;b.desktop;\n"
                                      "image/png=upgrading.desktop\n"
                                      "text/plain=a.desktop\n"
                                      "\n"
                                      "[Other]\n"
                                      "key=value\n");
    const auto registry = makeRegistry();
    const QUrl text = localFile("a.txt");
    ASSERT_EQ(registry->defaultHandlerForUrl(text), "ru.zyl.a");

    registry->setDefaultHandlerForUri(text, ApplicationId(QStringLiteral("ru.zyl.b")));
    EXPECT_EQ(registry->defaultHandlerForUrl(text), "ru.zyl.b");
    // upgrading.desktop stays although no such entry is installed: setting one type must not clean
    // up the others.
    EXPECT_EQ(readMimeapps(), "# written by hand\n"
                              "[Default Applications]\n"
                              "text/plain=b.desktop\n"
                              "image/png=upgrading.desktop\n"
                              "\n"
                              "[Added Associations]\n"
                              "text/plain=a.desktop;\n"
                              "\n"
                              "[Other]\n"
                              "key=value\n");
    EXPECT_EQ(makeRegistry()->defaultHandlerForUrl(text), "ru.zyl.b");

    TestSupport::Process::Options options;
    // gio must look at the test's directories, not the user's. XDG_CURRENT_DESKTOP gets no value
    // because GLib also reads lists named after the desktop, which could supply another default.
    options.env = {{"XDG_DATA_HOME", (dir / "home").string()},
                   {"XDG_DATA_DIRS", (dir / "sys").string()},
                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"XDG_CURRENT_DESKTOP", std::nullopt}};
    const auto gio = TestSupport::Process::run({"gio", "mime", "text/plain"}, options);
    if (gio.exitCode == 127 || gio.err.find("No such file") != std::string::npos)
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    EXPECT_EQ(gio.out.substr(0, gio.out.find('\n')), "Default application for “text/plain”: b.desktop")
        << gio.out << gio.err;
}

TEST_F(HandlerLookupTest, SettingADefaultCreatesTheFile)
{
    declare("a", "text/plain;");
    const auto registry = makeRegistry();
    registry->setDefaultHandlerForUri(localFile("a.txt"), ApplicationId(QStringLiteral("ru.zyl.a")));
    EXPECT_EQ(readMimeapps(), "[Default Applications]\ntext/plain=a.desktop\n");
}

TEST_F(HandlerLookupTest, SettingAnUnregisteredDefaultChangesNothing)
{
    const auto registry = makeRegistry();
    const MessageLog log;
    // No desktop entry is declared, so the ID is unknown: the call logs a message and writes
    // nothing.
    registry->setDefaultHandlerForUri(localFile("a.txt"), ApplicationId(QStringLiteral("ru.zyl.none")));
    EXPECT_TRUE(log.contains("application doesn't exists in the application registry"));
    EXPECT_EQ(readMimeapps(), "");
    EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.txt")), "");
}

TEST_F(HandlerLookupTest, RemovingDefaultsTakesOnlyTheApplicationsNameOut)
{
    declare("a", "text/plain;image/png;");
    declare("b", "text/plain;");
    const std::string others = "\n[Added Associations]\ntext/plain=a.desktop;b.desktop;\n";
    dir.write("config/mimeapps.list", "[Default Applications]\n"
                                      "text/plain=a.desktop;b.desktop;\n"
                                      "image/png=a.desktop\n"
                                      "text/html=gone.desktop\n"
                                      "# a.desktop stays in comments\n" +
                                          others);
    const auto registry = makeRegistry();
    // "a.desktop;b.desktop;" shrinks to "b.desktop;", while the png line named a alone and is
    // dropped whole. Other groups, comments and names of applications that are not installed stay.
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.a")));
    EXPECT_EQ(readMimeapps(), "[Default Applications]\n"
                              "text/plain=b.desktop;\n"
                              "text/html=gone.desktop\n"
                              "# a.desktop stays in comments\n" +
                                  others);
    // This registry now has no default for text/plain and does not move on to b; a new one reads
    // the shortened line and finds b.
    EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.txt")), "");
    EXPECT_EQ(makeRegistry()->defaultHandlerForUrl(localFile("a.txt")), "ru.zyl.b");

    // b is no default in this registry at this point, so removing it must leave even the file's
    // b.desktop entry; an unknown ID changes nothing either.
    const std::string before = readMimeapps();
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.b")));
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.none")));
    EXPECT_EQ(readMimeapps(), before);
}

TEST_F(HandlerLookupTest, RemovingDefaultsAfterTheDesktopFileWentLeavesNoDefaultNamingIt)
{
    declare("a", "text/plain;image/png;");
    declare("b", "text/plain;");
    dir.write("config/mimeapps.list", "[Default Applications]\ntext/plain=b.desktop;a.desktop;\nimage/png=a.desktop\n");
    const auto registry = makeRegistry();
    // The package manager removes the files first; the registry reloads before the hook comes.
    std::filesystem::remove(dir / "sys/applications/a.desktop");
    // The desktop entry of a is gone when the registry reloads, yet the removal by ID still has to
    // take a.desktop out of both lines.
    registry->reload();
    registry->removeDefaultHandlers(ApplicationId(QStringLiteral("ru.zyl.a")));
    EXPECT_EQ(readMimeapps(), "[Default Applications]\ntext/plain=b.desktop;\n");
    EXPECT_EQ(registry->defaultHandlerForUrl(localFile("a.txt")), "ru.zyl.b");
}

} // namespace
