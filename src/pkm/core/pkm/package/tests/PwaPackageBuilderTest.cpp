/*
 * Checks what PwaPackage::Builder accepts and what it makes of it. Most tests start from a builder
 * with the required values set, change one aspect, and compare the desktop entry text of the built
 * package, whole or by the line in question. The setters take what they are given; missing values,
 * control characters, bad ids and bad icon sizes come to light as errors from build(). A builder
 * is not used up by build(), so it can be completed or changed and built again.
 */
#include "package/PwaPackage.h"

#include "foundation/tests/ExpectError.h"

#include "support/Process.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

using Common::ErrorCode;
using Core::PKM::PackageDeveloper;
using Core::PKM::PwaPackage;
using TestSupport::expectError;

namespace {

// Sets the required values and none of the optional ones, so a test can add one setting and see
// its effect alone.
PwaPackage::Builder completeBuilder()
{
    PwaPackage::Builder builder;
    builder.setAppname("news")
        .setVersion("1.0.0-1")
        .setDeveloper(PackageDeveloper("pkm.web.pwa.key.id@0b0c", "regular", {}))
        .setScopeUrl("https://news.example/app")
        .setName("News")
        .setDataDirectoryPath("/home/alice/news")
        .setCallerUid(1001);
    return builder;
}

std::shared_ptr<PwaPackage> built(const PwaPackage::Builder &builder)
{
    return std::dynamic_pointer_cast<PwaPackage>(builder.build());
}

// The lines of the desktop text after the fixed ones, up to the end.
std::string tailAfterApplicationName(const std::string &desktopEntry)
{
    // The entry must contain this marker, so the helper fits packages whose appname is news. What
    // follows begins with the blank line before the next group, or is empty if there is no such
    // group.
    const std::string marker = "ApplicationName=news\n";
    return desktopEntry.substr(desktopEntry.find(marker) + marker.size());
}

std::string lineStartingWith(const std::string &text, const std::string &prefix)
{
    // Searching for a line feed plus the prefix ties the match to the start of a line, so the very
    // first line is never found. For the lines A, B=1 and C with prefix B= the match is at 1 and
    // the next line feed at 5, which gives 5 - 1 - 1 = 3 characters from position 2: B=1.
    const auto begin = text.find("\n" + prefix);
    if (begin == std::string::npos)
        return "";
    return text.substr(begin + 1, text.find('\n', begin + 1) - begin - 1);
}

} // namespace

TEST(PwaPackageBuilder, BuildsThePackageOfTheBrowsersWebApplicationMode)
{
    auto builder = completeBuilder();
    builder.setPermissions({"Internet", "Location"})
        .setSplashScreenColor("#102030")
        .setOrientation("portrait")
        .setIconMode("crop")
        .addIcon("86x86", "/home/alice/news-86.png");
    const auto package = built(builder);
    ASSERT_TRUE(package);

    EXPECT_EQ(package->id(), "ru.zyl.pagecraft.news");
    EXPECT_EQ(package->version(), "1.0.0-1");
    EXPECT_EQ(package->architecture(), "noarch");
    EXPECT_EQ(package->orgname(), "ru.zyl.pagecraft");
    EXPECT_EQ(package->appname(), "news");
    EXPECT_EQ(package->developer().keyId(), "pkm.web.pwa.key.id@0b0c");
    EXPECT_EQ(package->source().keyId(), ".web.pwa.apps");
    EXPECT_EQ(package->source().subject(), "");
    EXPECT_TRUE(package->source().boundPackages().empty());
    EXPECT_EQ(package->dataDirectoryPath(), "/home/alice/news");
    EXPECT_EQ(package->icons(), (PwaPackage::Icons{{"86x86", "/home/alice/news-86.png"}}));
    EXPECT_EQ(package->callerUid(), 1001u);
    // The whole text is compared, so the order of groups and keys and the blank lines count.
    // PwaRunner was not among the permissions set, one colour fills both gradient keys, and the
    // scope without a final slash yields two URL handlers.
    EXPECT_EQ(package->desktopEntry(), "[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "X-Tuvo-Application-Type=kvarda-qt5\n"
                                       "Exec=/usr/bin/ru.zyl.pagecraft --pwa\n"
                                       "Icon=ru.zyl.pagecraft.news\n"
                                       "MimeType=x-url-handler/https://news.example/app;"
                                       "x-url-handler/https://news.example/app/*\n"
                                       "Name=News\n"
                                       "\n"
                                       "[X-Application]\n"
                                       "Permissions=Internet;Location;PwaRunner\n"
                                       "OrganizationName=ru.zyl.pagecraft\n"
                                       "ApplicationName=news\n"
                                       "\n"
                                       "[X-Talvor-SplashScreen]\n"
                                       "GradientStartColor=#102030\n"
                                       "GradientEndColor=#102030\n"
                                       "\n"
                                       "[X-Talvor-Application]\n"
                                       "Orientation=portrait\n"
                                       "IconMode=crop\n");

    // The builder keeps its values and builds again.
    EXPECT_EQ(built(builder)->desktopEntry(), package->desktopEntry());
}

TEST(PwaPackageBuilder, DesktopEntryPassesTheDesktopFileValidator)
{
    auto builder = completeBuilder();
    builder.setPermissions({"Internet"}).setSplashScreenColor("#ffffff").setOrientation("landscape");
    TestSupport::TempDir dir;
    const auto file = dir.write("ru.zyl.pagecraft.news.desktop", built(builder)->desktopEntry());

    // Needs the desktop-file-validate program. An exit code of 0 still allows remarks, hence the
    // look at its output below.
    const auto result = TestSupport::Process::run({"desktop-file-validate", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The URL handlers are the launcher's own kind of MIME type; nothing else may draw a remark.
    std::istringstream remarks(result.out + result.err);
    for (std::string line; std::getline(remarks, line);)
        EXPECT_NE(line.find("for key \"MimeType\""), std::string::npos) << line;
}

TEST(PwaPackageBuilder, PermissionsEndWithTheRunnerPermissionOnce)
{
    // PwaRunner is appended at the end unless the list holds it already, in which case it keeps
    // its place. The comparison minds case: pwarunner does not count, so PwaRunner is added after
    // it.
    const struct {
        std::vector<std::string> permissions;
        std::string line;
    } cases[] = {
        {{}, "Permissions=PwaRunner"},
        {{"Internet", "Location"}, "Permissions=Internet;Location;PwaRunner"},
        {{"PwaRunner", "Internet"}, "Permissions=PwaRunner;Internet"},
        {{"pwarunner"}, "Permissions=pwarunner;PwaRunner"},
    };
    for (const auto &c : cases) {
        auto builder = completeBuilder();
        builder.setPermissions(c.permissions);
        EXPECT_EQ(lineStartingWith(built(builder)->desktopEntry(), "Permissions="), c.line);
    }
}

TEST(PwaPackageBuilder, ScopeUrlBecomesOneOrTwoUrlHandlers)
{
    const struct {
        std::string scope;
        std::string line;
    } cases[] = {
        {"https://a.example/", "MimeType=x-url-handler/https://a.example/*"},
        {"https://a.example/app", "MimeType=x-url-handler/https://a.example/app;x-url-handler/https://a.example/app/*"},
    };
    for (const auto &c : cases) {
        auto builder = completeBuilder();
        builder.setScopeUrl(c.scope);
        EXPECT_EQ(lineStartingWith(built(builder)->desktopEntry(), "MimeType="), c.line);
    }
}

TEST(PwaPackageBuilder, PresentationGroupsAppearOnlyForTheValuesThatAreSet)
{
    using Set = std::function<void(PwaPackage::Builder &)>;
    // The two presentation groups are independent, and a group is left out whole when none of its
    // values is set. An orientation or an icon mode is enough to open the application group, with
    // a line for just that value.
    const struct {
        std::string title;
        Set set;
        std::string tail;
    } cases[] = {
        {"none", [](PwaPackage::Builder &) {}, ""},
        {"orientation", [](PwaPackage::Builder &b) { b.setOrientation("portrait"); },
         "\n[X-Talvor-Application]\nOrientation=portrait\n"},
        {"icon mode", [](PwaPackage::Builder &b) { b.setIconMode("crop"); },
         "\n[X-Talvor-Application]\nIconMode=crop\n"},
        {"splash screen", [](PwaPackage::Builder &b) { b.setSplashScreenColor("red"); },
         "\n[X-Talvor-SplashScreen]\nGradientStartColor=red\nGradientEndColor=red\n"},
        {"a later empty value keeps the first",
         [](PwaPackage::Builder &b) {
             // Setting nullopt leaves the stored value alone, so it cannot be used to clear one:
             // portrait remains, and the icon mode stays unset.
             b.setOrientation("portrait").setOrientation(std::nullopt).setIconMode(std::nullopt);
         },
         "\n[X-Talvor-Application]\nOrientation=portrait\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        auto builder = completeBuilder();
        c.set(builder);
        EXPECT_EQ(tailAfterApplicationName(built(builder)->desktopEntry()), c.tail);
    }
}

TEST(PwaPackageBuilder, FirstIconGivenForASizeStays)
{
    auto builder = completeBuilder();
    // A later icon for a size already present is dropped without an error. The first extract test
    // builds on this when it adds its own 86x86 icon before the standard set.
    builder.addIcon("86x86", "/first.png").addIcon("108x108", "/big.png").addIcon("86x86", "/second.png");
    EXPECT_EQ(built(builder)->icons(), (PwaPackage::Icons{{"86x86", "/first.png"}, {"108x108", "/big.png"}}));
}

TEST(PwaPackageBuilder, MissingRequiredValuesAreNamedInOrder)
{
    // Each step names what is missing, then supplies it.
    const std::vector<std::pair<std::string, std::function<void(PwaPackage::Builder &)>>> steps = {
        {"Missing appname to create a PWA package", [](PwaPackage::Builder &b) { b.setAppname("a"); }},
        {"Missing version to create a PWA package", [](PwaPackage::Builder &b) { b.setVersion("1.0.0-1"); }},
        {"Missing developer to create a PWA package",
         [](PwaPackage::Builder &b) { b.setDeveloper(PackageDeveloper("k", "regular", {})); }},
        {"Missing scope URL to create a PWA package", [](PwaPackage::Builder &b) { b.setScopeUrl("u"); }},
        {"Missing name for the application grid to create a PWA package",
         [](PwaPackage::Builder &b) { b.setName("n").setCallerUid(1); }},
        {"Missing data directory path to create a PWA package",
         [](PwaPackage::Builder &b) { b.setDataDirectoryPath("/d"); }},
    };
    PwaPackage::Builder builder;
    // build() names the first missing value, so the steps must follow the order of its checks:
    // once a step has supplied its value, the next error has to be the next entry. The caller's
    // user id goes in together with the name, so that it is not the missing value in the last
    // step; it gets a check of its own below.
    for (const auto &[message, supply] : steps) {
        expectError([&] { builder.build(); }, ErrorCode::Internal, message);
        supply(builder);
    }
    EXPECT_NO_THROW(builder.build());

    PwaPackage::Builder withoutCaller;
    withoutCaller.setAppname("a")
        .setVersion("1.0.0-1")
        .setDeveloper(PackageDeveloper("k", "regular", {}))
        .setScopeUrl("u")
        .setName("n")
        .setDataDirectoryPath("/d");
    expectError([&] { withoutCaller.build(); }, ErrorCode::Internal,
                "Missing the caller's user id to create a PWA package");
}

TEST(PwaPackageBuilder, ValuesThatWouldAddLinesOrLeaveThePackageIdAreRefused)
{
    using Set = std::function<void(PwaPackage::Builder &, const std::string &)>;
    // The bad text follows a harmless start, so a check of the beginning alone would not do. For
    // permissions it sits in the second entry, which shows that the list is checked beyond its
    // first element.
    const struct {
        std::string what;
        Set set;
    } fields[] = {
        {"application name", [](PwaPackage::Builder &b, const std::string &v) { b.setAppname("news" + v); }},
        {"scope URL", [](PwaPackage::Builder &b, const std::string &v) { b.setScopeUrl("https://a.example/" + v); }},
        {"name", [](PwaPackage::Builder &b, const std::string &v) { b.setName("News" + v); }},
        {"permission",
         [](PwaPackage::Builder &b, const std::string &v) {
             b.setPermissions({"Internet", "Camera" + v});
         }},
        {"splash screen color",
         [](PwaPackage::Builder &b, const std::string &v) { b.setSplashScreenColor("#fff" + v); }},
        {"orientation", [](PwaPackage::Builder &b, const std::string &v) { b.setOrientation("portrait" + v); }},
        {"icon mode", [](PwaPackage::Builder &b, const std::string &v) { b.setIconMode("crop" + v); }},
    };
    // The first text would open another group with its own Exec line if it reached the desktop
    // file. The string with the NUL is given its length of 3, since it would otherwise end after
    // one character.
    for (const std::string &hostile :
         {std::string("\n[Desktop Entry]\nExec=/bin/sh"), std::string("\r"), std::string("a\0b", 3), std::string("\t"),
          std::string("\x7f"), std::string("\x1b[2J")}) {
        for (const auto &field : fields) {
            SCOPED_TRACE(field.what);
            auto builder = completeBuilder();
            field.set(builder, hostile);
            // The application name too fails with InvalidArguments and not BadPackageID, so
            // control characters are looked for before the package id is judged.
            expectError([&] { builder.build(); }, ErrorCode::InvalidArguments,
                        "The " + field.what + " of a PWA package contains a control character");
        }
    }

    // The id becomes part of file names on extraction, where a slash would lead into another
    // directory.
    for (const std::string appname : {"../../etc", "a/b"}) {
        SCOPED_TRACE(appname);
        auto builder = completeBuilder();
        builder.setAppname(appname);
        expectError([&] { builder.build(); }, ErrorCode::BadPackageID,
                    "Bad package id: 'ru.zyl.pagecraft." + appname + "'");
    }

    // The size becomes a directory name under icons/hicolor, so the whole text must be a size:
    // 86x86/.. is refused in spite of its valid beginning.
    for (const std::string size : {"../../../etc", "86x86/..", "big"}) {
        SCOPED_TRACE(size);
        auto builder = completeBuilder();
        builder.addIcon(size, "/icon.png");
        expectError([&] { builder.build(); }, ErrorCode::InvalidArguments,
                    "Invalid icon size of a PWA package: " + size);
    }
}
