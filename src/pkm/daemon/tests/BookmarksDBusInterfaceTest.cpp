#include "BookmarksDBusInterface.h"

#include "GdbusCall.h"
#include "package/Bookmark.h"
#include "package/tests/TestPng.h"

#include "support/PrivateBusTest.h"
#include "support/ScratchRoot.h"
#include "support/StandIn.h"

#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The bus daemon admits only users of the machine's own user database.
constexpr uid_t Owner = 65534;
// Needs an entry in the user database too: nameOf would otherwise give an empty name, and the
// check that the stranger got no home would look at /home itself.
constexpr uid_t Stranger = 1;
const std::string Url = "https://news.example/today";

// The bookmarks object on a private system bus whose user manager names the owner as the current
// user; callers are gdbus processes of the chosen users.
class BookmarksDBusInterface : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // The gdbus callers run as other users, who must be able to pass through this directory to
        // reach the socket.
        ASSERT_EQ(::chmod(systemBus().socketPath().parent_path().c_str(), 0755), 0);
        userManager =
            std::make_unique<StandIn>("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                                      R"({"methods": {"currentUser": {"reply": )" + std::to_string(Owner) + "}}}");
        server = sdbus::createSystemBusConnection("ru.zyl.PKM");
        bookmarks = std::make_unique<Daemon::PKM::Bookmarks::DBusInterface>(*server, "/ru/zyl/PKM");
        // The loop starts last, so that the object is registered before the first call is
        // dispatched.
        server->enterEventLoopAsync();
    }

    void TearDown() override
    {
        // The loop stops before the object goes, so that no call reaches a destroyed object, and
        // the object goes before the connection it was built on.
        server->leaveEventLoop();
        bookmarks.reset();
        server.reset();
        userManager.reset();
        PrivateBusTest::TearDown();
    }

    static ProcessResult create(const std::string &url, const std::string &icon, std::optional<uid_t> caller = Owner)
    {
        return gdbusCall("ru.zyl.PKM.Bookmarks.Create",
                         {variantText(url), variantText(std::string("Today")), variantText(icon)}, {{}, caller});
    }

    /// "true", "false" or the error name.
    static std::string checkExists(const std::string &url, std::optional<uid_t> caller = Owner)
    {
        const auto result = gdbusCall("ru.zyl.PKM.Bookmarks.CheckExists", {variantText(url)}, {{}, caller});
        if (result.exitCode != 0)
            return errorNameOf(result);
        // gdbus prints the reply as a tuple, "(true,)" for true; other output of a successful call
        // counts as false.
        return result.out == "(true,)\n" ? "true" : "false";
    }

    static std::string nameOf(uid_t uid)
    {
        const passwd *user = ::getpwuid(uid);
        return user ? user->pw_name : "";
    }

    // The path comes from Bookmark itself, so the tests follow its file naming instead of
    // repeating it.
    fs::path linkFile(const std::string &url) const { return Core::PKM::Bookmark(url).desktopFilePath(nameOf(Owner)); }

    ScratchRoot root;
    std::unique_ptr<StandIn> userManager;
    std::unique_ptr<sdbus::IConnection> server;
    std::unique_ptr<Daemon::PKM::Bookmarks::DBusInterface> bookmarks;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

TEST_F(BookmarksDBusInterface, TheCurrentUserCreatesABookmarkInTheHomeAndFindsIt)
{
    EXPECT_EQ(checkExists(Url), "false");

    const auto created = create(Url, "");
    ASSERT_EQ(created.exitCode, 0) << created.err;

    struct stat status {};
    ASSERT_EQ(::stat(linkFile(Url).c_str(), &status), 0);
    // The object runs under the test process's uid, so this shows that the file was given to the
    // user.
    EXPECT_EQ(status.st_uid, Owner);
    EXPECT_NE(readFile(linkFile(Url)).find("Icon=icon-launcher-bookmark\n"), std::string::npos);
    EXPECT_EQ(checkExists(Url), "true");
    EXPECT_EQ(checkExists(Url, std::nullopt), "true") << "root asks for the current user";
    EXPECT_EQ(checkExists("https://news.example/other"), "false");
}

TEST_F(BookmarksDBusInterface, RefusalsCarryTheReasonInTheBookmarksErrorNames)
{
    ASSERT_EQ(create(Url, "").exitCode, 0);
    const std::string first = readFile(linkFile(Url));
    const std::string ftp = "ftp://files.example/";

    // The four calls run while the array is initialised, in the order written, before the first
    // comparison. The first conflicts only because the bookmark already exists.
    const struct {
        std::string title;
        ProcessResult result;
        std::string errorName;
    } cases[] = {
        {"a second bookmark of the URL", create(Url, pngDataUrl(86, 86)), "FileConflict"},
        {"an icon that is no PNG image", create(Url, "data:image/png;base64,AAAA"), "InvalidArguments"},
        {"a URL of another scheme", create(ftp, ""), "InvalidArguments"},
        {"a user who is not the current one", create("https://other.example/", "", Stranger), "UnauthorizedAccess"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorNameOf(c.result), "ru.zyl.PKM.Bookmarks.Error." + c.errorName) << c.title;
    // The conflicting call carried another icon, so unchanged content shows that the refusal wrote
    // nothing.
    EXPECT_EQ(readFile(linkFile(Url)), first);
    EXPECT_EQ(checkExists(ftp), "false") << "no scheme is checked";
    EXPECT_EQ(checkExists(Url, Stranger), "ru.zyl.PKM.Bookmarks.Error.UnauthorizedAccess");
    EXPECT_FALSE(fs::exists(root("/home") / nameOf(Stranger)));
    EXPECT_FALSE(fs::exists(linkFile("https://other.example/")));
}

TEST_F(BookmarksDBusInterface, WithoutTheUserManagerBothMethodsFailAsInternal)
{
    userManager.reset();

    EXPECT_EQ(errorNameOf(create(Url, "")), "ru.zyl.PKM.Bookmarks.Error.Internal");
    EXPECT_EQ(checkExists(Url), "ru.zyl.PKM.Bookmarks.Error.Internal");
}
