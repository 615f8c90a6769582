/*
 * Tests the checks on a bookmark's URL and icon, the name of its link file, and the writing and
 * finding of that file in a user's home. The plain tests need no special rights, while those on
 * BookmarkWrite need root, because they look at files given to another user. These work in a
 * scratch root on alice's home, and many plant links or remove directories to show that a write
 * stays inside the home and leaves existing entries alone.
 */
#include "package/Bookmark.h"

#include "foundation/Png.h"
#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"
#include "package/tests/TestPng.h"

#include "support/ScratchRoot.h"
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using Common::ErrorCode;
using Core::PKM::Bookmark;
namespace fs = std::filesystem;

namespace {

// The ids given for alice must agree with the constant Alice, which SetUp and the ownership checks
// use. Users such as mallory and bob are left out on purpose of the tests that name them.
const std::string Passwd = "root:x:0:0::/root:/bin/sh\nalice:x:1001:1001::/home/alice:/bin/sh\n";
const std::string Group = "root:x:0:\nalice:x:1001:\n";
constexpr uid_t Alice = 1001;

// Ownership and mode compared as one value, so a single EXPECT_EQ covers all three; PrintTo shows
// the mode in octal when a comparison fails.
struct Owner {
    uid_t user;
    gid_t group;
    mode_t mode;
    bool operator==(const Owner &) const = default;
};

void PrintTo(const Owner &owner, std::ostream *out)
{
    *out << owner.user << ":" << owner.group << " " << std::oct << owner.mode;
}

// Uses lstat, so a symbolic link reports its own owner instead of its target's. The mask keeps the
// permission bits with setuid, setgid and sticky, and drops the file type: a regular file's
// 0100644 becomes 0644.
Owner ownerOf(const fs::path &path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// What the home screen reads from a link file: the group names and the values of its keys.
struct LinkFile {
    std::vector<std::string> groups;
    std::map<std::string, std::string> values;
};

// Parses the file with GLib's own key file reader, so the tests judge what a desktop would see and
// not the raw bytes. A file that cannot be loaded is recorded as a test failure and gives a
// LinkFile without groups or values.
LinkFile readWithGLib(const fs::path &path)
{
    LinkFile link;
    GKeyFile *file = g_key_file_new();
    GError *error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << "GLib cannot read " << path << ": " << error->message;
        g_error_free(error);
        g_key_file_free(file);
        return link;
    }
    gchar **groups = g_key_file_get_groups(file, nullptr);
    for (gchar **group = groups; *group; ++group)
        link.groups.emplace_back(*group);
    // Frees the array together with its strings, which were copied into link.groups before.
    g_strfreev(groups);
    for (const char *key : {"Type", "Name", "Icon", "URL", "Comment"}) {
        // GLib undoes the escapes in the value and returns null for a missing key, which then
        // stays out of the map, so a comparison of the whole map notices it. The returned string
        // belongs to the caller.
        if (gchar *value = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
            link.values[key] = value;
            g_free(value);
        }
    }
    g_key_file_free(file);
    return link;
}

// A scratch root with alice's home, as the system made it.
class BookmarkWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to another user";
        fs::create_directories(home);
        ASSERT_EQ(::chown(home.c_str(), Alice, Alice), 0);
    }

    fs::path applications() const { return home / ".local/share/applications"; }

    // Must be declared before home, whose initializer calls it.
    ScratchRoot root;
    fs::path home = root("/home/alice");
};

} // namespace

TEST(Bookmark, OnlyAbsoluteHttpAndHttpsUrlsPass)
{
    // The upper-case entry shows that the scheme is compared without regard to case.
    for (const std::string url : {"https://example.com/", "http://example.com/a?b#c", "HTTPS://Example.COM"}) {
        SCOPED_TRACE(url);
        EXPECT_NO_THROW(Bookmark(url).checkScheme());
    }
    // These URLs do parse, so the error names the scheme, spelled as the caller wrote it:
    // Javascript keeps its capital.
    const struct {
        std::string url;
        std::string message;
    } refused[] = {
        {"ftp://example.com/file", "URL contains a scheme that is not allowed: ftp"},
        {"file:///etc/passwd", "URL contains a scheme that is not allowed: file"},
        {"mailto:someone@example.com", "URL contains a scheme that is not allowed: mailto"},
        {"Javascript:alert(1)", "URL contains a scheme that is not allowed: Javascript"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.url);
        expectError([&] { Bookmark(c.url).checkScheme(); }, ErrorCode::InvalidArguments, c.message);
    }
    // Here parsing itself fails, for want of a scheme or because of the space in the host. Only
    // the start of the message is fixed, so it is compared as a prefix.
    for (const std::string url : {"example.com/page", "//example.com/", "", "http://exa mple.com/"}) {
        SCOPED_TRACE(url);
        try {
            Bookmark(url).checkScheme();
            // ADD_FAILURE records the failure without throwing, so it is not swallowed by the
            // catch below.
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error &e) {
            EXPECT_EQ(e.code(), Common::make_error_code(ErrorCode::InvalidArguments));
            EXPECT_EQ(std::string(e.what()).rfind("Failed to parse URL: ", 0), 0u) << e.what();
        }
    }
}

TEST(Bookmark, IconIsTheDefaultIconOrAPngDataUrl)
{
    EXPECT_EQ(Bookmark("https://a.example", "A", "").icon(), "icon-launcher-bookmark");
    EXPECT_NO_THROW(Bookmark("https://a.example", "A", "").checkIcon());
    EXPECT_NO_THROW(Bookmark("https://a.example", "A", pngDataUrl(86, 86)).checkIcon());

    for (const std::string icon : {"icon-launcher-browser", "data:image/png;base64,AAAA", "data:text/plain,x"}) {
        SCOPED_TRACE(icon);
        // The expected text is taken from the PNG reader at run time: checkIcon has to pass the
        // reader's message on unchanged, whatever its wording.
        std::string readerMessage;
        try {
            Common::Png::readSizeFromDataUrl(icon);
        } catch (const Common::Error &e) {
            readerMessage = e.what();
        }
        // Had the reader accepted the icon, there would be no message to compare with, so the test
        // stops here.
        ASSERT_FALSE(readerMessage.empty());
        expectError([&] { Bookmark("https://a.example", "A", icon).checkIcon(); }, ErrorCode::InvalidArguments,
                    readerMessage);
    }
}

TEST(Bookmark, LinkFileIsNamedAfterTheEncodedUrlInTheUsersApplicationsDirectory)
{
    ScratchRoot root;
    // Letters, digits and the characters - _ . ~ stay as they are, and other bytes become % with
    // two upper-case hex digits. A slash turns into %2F, which keeps the whole URL within one file
    // name. In the third case the two dots of the URL meet the dot of .desktop, hence three in a
    // row.
    const struct {
        std::string url;
        std::string fileName;
    } cases[] = {
        {"https://example.com/a-b_c.d~e", "pkm-bookmark-https%3A%2F%2Fexample.com%2Fa-b_c.d~e.desktop"},
        {"HTTPS://Example.com", "pkm-bookmark-HTTPS%3A%2F%2FExample.com.desktop"},
        {"not a url/..", "pkm-bookmark-not%20a%20url%2F...desktop"},
        {"http://\xc3\xa4", "pkm-bookmark-http%3A%2F%2F%C3%A4.desktop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // The path is worked out without checking the scheme, so text that is no URL gets one too.
        EXPECT_EQ(Bookmark(c.url).desktopFilePath("alice"), root("/home/alice/.local/share/applications") / c.fileName);
    }
}

TEST_F(BookmarkWrite, LinkFileBelongsToTheUserAndReadsBackUnescaped)
{
    // A true result means this run has nothing left to check, so the body ends; the steps below
    // need the users from Passwd and Group.
    if (rerunWithUsers(Passwd, Group))
        return;
    // Written raw, the line breaks would end the Name value and open a group called Evil with an
    // Exec key. The backslash, carriage return and tab have to survive as well.
    const std::string name = "News \\ today\n[Evil]\nExec=/bin/sh\r\tend";
    const Bookmark bookmark("https://news.example/?q=1", name, "");
    const fs::path path = bookmark.desktopFilePath("alice");

    EXPECT_EQ(capturedOutput([&] { bookmark.write("alice"); }),
              "[I] Bookmark successfully written to \"" + path.string() + "\"\n");

    const auto link = readWithGLib(path);
    // A second group here would mean that text from the name had broken out of its value.
    EXPECT_EQ(link.groups, std::vector<std::string>{"Desktop Entry"});
    // The name comes back with its control characters, both as Name and as Comment.
    EXPECT_EQ(link.values, (std::map<std::string, std::string>{{"Type", "Link"},
                                                               {"Name", name},
                                                               {"Icon", "icon-launcher-bookmark"},
                                                               {"URL", "https://news.example/?q=1"},
                                                               {"Comment", name}}));
    EXPECT_EQ(ownerOf(path), (Owner{Alice, Alice, 0644}));
    // Directories made on the way to the file must belong to the user too, or alice could not add
    // entries of her own.
    for (const fs::path &directory : {home / ".local", home / ".local/share", applications()})
        EXPECT_EQ(ownerOf(directory), (Owner{Alice, Alice, 0755})) << directory;
}

TEST_F(BookmarkWrite, AnExistingEntryAtTheLinkPathIsNeverReplaced)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    const Bookmark first("https://a.example/", "First", "");
    first.write("alice");
    // Kept to compare with later: the second attempt has another name and icon, so a replacement
    // would change these bytes.
    const std::string written = root.read(first.desktopFilePath("alice"));
    const std::string conflict = "Attempt to overwrite an existing bookmark: ";

    expectError([&] { Bookmark("https://a.example/", "Second", pngDataUrl(86, 86)).write("alice"); },
                ErrorCode::FileConflict, conflict + first.desktopFilePath("alice").string());
    EXPECT_EQ(root.read(first.desktopFilePath("alice")), written);

    // A link the user placed there, dangling or not, is not written through.
    TempDir outside;
    const Bookmark second("https://b.example/", "B", "");
    // The applications directory is there already, made by the first write. The link dangles, so a
    // write that followed it would create the file planted.
    fs::create_symlink(outside / "planted", second.desktopFilePath("alice"));
    expectError([&] { second.write("alice"); }, ErrorCode::FileConflict,
                conflict + second.desktopFilePath("alice").string());
    EXPECT_FALSE(fs::exists(outside / "planted"));
}

TEST_F(BookmarkWrite, LinksPlantedOnTheWayLeadToNoWriteOutsideTheHome)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    // The link stands at a different depth in each case, and the error has to name that very step,
    // so link and failing are equal.
    const struct {
        fs::path link;
        fs::path failing;
    } cases[] = {
        {".local", ".local"},
        {".local/share", ".local/share"},
        {".local/share/applications", ".local/share/applications"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        TempDir outside;
        // Gives a walk that follows the first link existing directories to go on through, so it
        // would not stop merely because something is missing.
        fs::create_directories(outside / "share/applications");
        // Clears the link of the previous round; remove_all deletes a link itself and does not
        // enter its target.
        fs::remove_all(home / ".local");
        fs::create_directories((home / c.link).parent_path());
        fs::create_directory_symlink(outside.path(), home / c.link);

        const std::string log =
            expectError([] { Bookmark("https://a.example/", "A", "").write("alice"); }, ErrorCode::Filesystem,
                        "Couldn't create directory: " + (home / c.failing).string());
        EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;
        // Directories prepared above are expected here; an entry of another kind would be a file
        // that got out.
        for (const auto &entry : fs::recursive_directory_iterator(outside.path()))
            EXPECT_TRUE(entry.is_directory()) << "written outside the home: " << entry.path();
    }
}

TEST_F(BookmarkWrite, MissingHomeIsMadeForTheUser)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    fs::remove_all(home);
    Bookmark("https://a.example/", "A", "").write("alice");
    // The home itself is made private with 0700, while the directories below it get 0755.
    EXPECT_EQ(ownerOf(home), (Owner{Alice, Alice, 0700}));
    EXPECT_EQ(ownerOf(applications()), (Owner{Alice, Alice, 0755}));
}

TEST_F(BookmarkWrite, UnwritableLinkFileLeavesNothingBehind)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    // Encoded, the name is 13 + 28 + 300 + 8 = 349 bytes long, over the 255 that common Linux file
    // systems allow, so creating the file fails after its directory was made.
    const Bookmark tooLong("https://example.com/" + std::string(300, 'a'), "Long", "");
    const fs::path path = tooLong.desktopFilePath("alice");
    expectError([&] { tooLong.write("alice"); }, ErrorCode::Filesystem, "Failed to write bookmark: " + path.string());
    // Neither the link file nor a temporary one may remain after the failure.
    EXPECT_TRUE(fs::is_empty(applications()));
}

TEST_F(BookmarkWrite, UserWithoutAnEntryInTheUserDatabaseHasNoHome)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    // A home has to come from the user database; a name that would climb when used as a path gets
    // the same error as an unknown one.
    for (const std::string user : {"mallory", "../alice", ""}) {
        SCOPED_TRACE(user);
        expectError([&] { Bookmark("https://a.example/", "A", "").write(user); }, ErrorCode::Internal,
                    "Couldn't find the home of user " + user);
    }
    EXPECT_FALSE(fs::exists(applications()));
}

TEST_F(BookmarkWrite, ExistsSeesTheEntryAtTheLinkPathAndNothingThroughLinksOnTheWay)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    const Bookmark written("https://a.example/", "A", "");
    const Bookmark planted("https://b.example/", "B", "");
    // A missing directory counts as no entry and raises no error.
    EXPECT_FALSE(written.exists("alice")) << "no applications directory yet";
    written.write("alice");
    TempDir outside;
    fs::create_symlink(outside / "missing", planted.desktopFilePath("alice"));

    EXPECT_TRUE(written.exists("alice"));
    EXPECT_TRUE(planted.exists("alice")) << "a link at the path is an entry, whatever it points to";
    EXPECT_FALSE(Bookmark("https://c.example/").exists("alice"));
    // Where write throws for such users, exists just answers false.
    for (const std::string user : {"../alice", "", "mallory"}) {
        SCOPED_TRACE(user);
        EXPECT_FALSE(written.exists(user));
    }

    // Another user's applications directory, linked into alice's home, is not looked into.
    const fs::path other = root("/home/bob/.local/share/applications");
    fs::create_directories(other);
    // The file name depends on the URL and not on the user, so the moved file is found under the
    // same name for bob.
    fs::rename(written.desktopFilePath("alice"), other / written.desktopFilePath("alice").filename());
    fs::remove_all(home / ".local/share");
    fs::create_directory_symlink(root("/home/bob/.local/share"), home / ".local/share");
    // The file can be reached through the link at .local/share, so true here would mean that the
    // link was followed.
    EXPECT_FALSE(written.exists("alice"));
    EXPECT_TRUE(written.exists("bob")) << "the file is there for its own user";
}
