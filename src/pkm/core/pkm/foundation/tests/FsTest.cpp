/*
 * Exercises the location, status, change, link, listing and extended attribute functions of
 * Common::Fs on real entries, with a new TempDir wherever a test needs files. Where one function
 * has many cases, a table is walked in a loop and SCOPED_TRACE names the failing row. Errors are
 * checked through expectError for code and message, and the log it returns shows whether and at
 * what level the failure was logged. Variables such as PKM_ROOT_FS, HOME and TMPDIR are changed
 * through ScopedEnv objects whose blocks limit how long a value applies.
 */
#include "foundation/Fs.h"
#include "foundation/tests/ExpectError.h"

#include "support/Regex.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace Fs = Common::Fs;
using Common::ErrorCode;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

// A bound Unix socket at the path, closed (the file stays) when the test ends.
class BoundSocket {
public:
    // Binding is what creates the entry on disk; the descriptor is kept so that the destructor can
    // close it. A failure throws, so a test never goes on without its socket.
    explicit BoundSocket(const fs::path &path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the array is copied, and the structure starts zeroed, so the
        // path stays terminated. The path has to fit in sun_path, which is far shorter than the
        // longest path the system allows.
        path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
        // The descriptor is tested first, so bind is not called when socket has failed.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            throw std::runtime_error("couldn't bind a socket at " + path.string());
    }
    ~BoundSocket() { ::close(m_fd); }

private:
    int m_fd;
};

// The order in which a directory is iterated is unspecified, so listings made without sorting can
// only be compared as sets.
std::set<fs::path> asSet(const std::vector<fs::path> &paths)
{
    return {paths.begin(), paths.end()};
}

} // namespace

TEST(FsLocations, RootComesFromTheEnvironmentOnEveryCall)
{
    const struct {
        // No value stands for an unset variable, which differs from an empty one: unset gives the
        // root "/", empty gives an empty path.
        std::optional<std::string> value;
        fs::path root;
        fs::path home;
    } cases[] = {
        {std::nullopt, "/", "/home"},
        {"/srv/root", "/srv/root", "/srv/root/home"},
        {"", "", "home"}, // an empty root makes every system path relative to the working directory
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        // The variable changes on each pass within one process, so a root remembered from the
        // first call would fail the second case.
        ScopedEnv env("PKM_ROOT_FS", c.value);
        EXPECT_EQ(Fs::rootFsPath(), c.root);
        EXPECT_EQ(Fs::rootFsPath() / "home", c.home);
    }
}

TEST(FsLocations, HomeDirectoryIsHomeUnchanged)
{
    {
        // The directory does not exist and a root is set as well, so the result shows that HOME is
        // neither checked for existence nor placed under the root. The inner block ends both
        // overrides before HOME is changed again below.
        ScopedEnv home("HOME", "/no/such/home");
        ScopedEnv root("PKM_ROOT_FS", "/srv/root");
        EXPECT_EQ(Fs::homeDirectory(), "/no/such/home");
    }
    ScopedEnv home("HOME", std::nullopt);
    expectError([] { Fs::homeDirectory(); }, ErrorCode::Filesystem, "Couldn't locate current user home directory");
}

TEST(FsLocations, UniquePathReplacesEveryPercentSign)
{
    // One percent sign gives one hexadecimal digit: six signs become six digits, and the text
    // before them stays as it is.
    const std::string first = Fs::uniquePath("ru.example.app.%%%%%%").string();
    EXPECT_TRUE(TestSupport::regexMatch(first, R"(ru\.example\.app\.[0-9a-f]{6})")) << first;
    // Sixteen hexadecimal digits make 64 bits, so two random names are practically never equal by
    // chance.
    EXPECT_NE(Fs::uniquePath("%%%%%%%%%%%%%%%%"), Fs::uniquePath("%%%%%%%%%%%%%%%%"));
    EXPECT_EQ(Fs::uniquePath("no-model"), "no-model");
}

TEST(FsLocations, TempDirectoryFailureIsAFilesystemError)
{
    TempDir dir;
    {
        ScopedEnv tmp("TMPDIR", dir.path().string());
        EXPECT_EQ(Fs::tempDirectoryPath(), dir.path());
    }
    // The variable now names a directory that does not exist. That is reported as an error; there
    // is no quiet fallback to another directory.
    ScopedEnv tmp("TMPDIR", (dir / "missing").string());
    const std::string log =
        expectError([] { Fs::tempDirectoryPath(); }, ErrorCode::Filesystem, "Couldn't retrieve temp directory path");
    EXPECT_TRUE(log.starts_with("[E] ")) << log;
}

TEST(FsLocations, RelativeResolvesLinksOfBothSides)
{
    TempDir dir;
    fs::create_directories(dir / "real/a/b");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    // The file itself does not exist, so a missing end of the path must be accepted. With alias
    // resolved to real, both sides share real and a/b/file remains; comparing the text alone would
    // give ../alias/a/b/file.
    EXPECT_EQ(Fs::relative(dir / "alias/a/b/file", dir / "real"), "a/b/file");
    // Here the base goes through the link: alias/a/b is real/a/b, and real/a is one level above
    // it.
    EXPECT_EQ(Fs::relative(dir / "real/a", dir / "alias/a/b"), "..");
}

TEST(FsTests, AnswerForEveryKindOfEntry)
{
    TempDir dir;
    dir.write("file", "x");
    fs::create_directory(dir / "dir");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "dir", dir / "link-to-dir");
    fs::create_symlink(dir / "missing", dir / "dangling");
    BoundSocket socket(dir / "socket");

    // Existence, directory and regular file are answered for the target of a link, while the
    // symlink column is about the link itself. That is why link-to-file is both regular and a
    // symlink, and why dangling does not exist but is still a symlink.
    const struct {
        const char *name;
        bool exists, directory, regular, symlink, socket;
    } cases[] = {
        {"file", true, false, true, false, false},        {"dir", true, true, false, false, false},
        {"link-to-file", true, false, true, true, false}, {"link-to-dir", true, true, false, true, false},
        {"dangling", false, false, false, true, false},   {"socket", true, false, false, false, true},
        {"missing", false, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const std::string log = capturedOutput([&] {
            EXPECT_EQ(Fs::exists(path), c.exists);
            EXPECT_EQ(Fs::isDirectory(path), c.directory);
            EXPECT_EQ(Fs::isRegularFile(path), c.regular);
            EXPECT_EQ(Fs::isSymlink(path), c.symlink);
            EXPECT_EQ(Fs::isSocket(path), c.socket);
        });
        // A missing entry or a dangling link is an ordinary answer, not a failure, so nothing may
        // be logged for any row.
        EXPECT_EQ(log, "");
    }
}

TEST(FsTests, FailingStatusQueryIsLoggedAndAnsweredFalse)
{
    TempDir dir;
    // The link points to itself, so resolving it fails with a loop error and not with "not found".
    // Callers still get false, and the log is the only sign that the question could not be
    // answered.
    fs::create_symlink("loop", dir / "loop");
    const std::string log = capturedOutput([&] {
        EXPECT_FALSE(Fs::exists(dir / "loop"));
        EXPECT_FALSE(Fs::isRegularFile(dir / "loop"));
    });
    EXPECT_TRUE(log.starts_with("[E] ")) << log;
    EXPECT_NE(log.find((dir / "loop").string()), std::string::npos) << log;
}

TEST(FsTests, EmptyDirectoryCheckRefusesNonDirectories)
{
    TempDir dir;
    fs::create_directory(dir / "empty");
    dir.write("full/file", "");
    dir.write("file", "");
    EXPECT_TRUE(Fs::isEmptyDirectory(dir / "empty"));
    EXPECT_FALSE(Fs::isEmptyDirectory(dir / "full"));
    // Unlike the simple status queries, this check throws for a missing path too. False would
    // otherwise mean both "has entries" and "is not there".
    for (const char *name : {"file", "missing"}) {
        expectError([&] { Fs::isEmptyDirectory(dir / name); }, ErrorCode::Filesystem,
                    "Attempt to check if the path is an empty directory, but the path is not a directory");
    }
}

TEST(FsChanges, RemoveAllTakesLinksNotTheirTargets)
{
    TempDir dir;
    dir.write("target/file", "x");
    dir.write("tree/a/b/c", "x");
    dir.write("file", "x");
    // One link lies inside the removed tree and the other is removed directly. Both lead to
    // target, whose file must survive, so the removal may not walk through either.
    fs::create_directory_symlink(dir / "target", dir / "tree/a/link");
    fs::create_directory_symlink(dir / "target", dir / "link");

    Fs::removeAll(dir / "tree");
    Fs::removeAll(dir / "link");
    Fs::removeAll(dir / "file");
    // Removing what is not there counts as success, even when the parent is missing as well; an
    // exception here would fail the test.
    Fs::removeAll(dir / "missing");
    Fs::removeAll(dir / "missing/below");

    EXPECT_FALSE(fs::exists(dir / "tree"));
    // symlink_status looks at the link itself. A plain exists would also say false for a link left
    // dangling, and so would not prove that the link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_EQ(dir.read("target/file"), "x");
}

TEST(FsChanges, CreateDirectoriesAcceptsOnlyDirectoriesInTheWay)
{
    TempDir dir;
    Fs::createDirectories(dir / "a/b/c");
    // Repeating the call finds all three directories in place and must succeed without an error.
    Fs::createDirectories(dir / "a/b/c");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));

    // The file stands in the way twice: first as the last part of the path, then as a parent of
    // the directory to create.
    dir.write("file", "");
    const std::string log = expectError([&] { Fs::createDirectories(dir / "file"); }, ErrorCode::Filesystem,
                                        "Couldn't create directory: " + (dir / "file").string());
    EXPECT_TRUE(log.starts_with("[E] ")) << log;
    expectError([&] { Fs::createDirectories(dir / "file/sub"); }, ErrorCode::Filesystem,
                "Couldn't create directory: " + (dir / "file/sub").string());
}

TEST(FsChanges, PermissionsAreReadOnRegularFilesOnly)
{
    TempDir dir;
    dir.write("script", "", fs::perms(0755));
    dir.write("data", "", fs::perms(0644));
    fs::create_directory(dir / "dir");
    // The directory has every permission bit set, yet its row expects false: the kind of the entry
    // decides before the bits do.
    fs::permissions(dir / "dir", fs::perms::all);
    fs::create_symlink(dir / "script", dir / "link");

    // Mode 0644 contains both bits of 0600 and none of 0111, hence true and false for data. The
    // link is answered by the mode of script, which is 0755 at this point.
    const struct {
        const char *name;
        fs::perms bits;
        bool expected;
    } cases[] = {
        {"script", fs::perms::owner_exec, true}, {"data", fs::perms(0111), false},
        {"data", fs::perms(0600), true},         {"dir", fs::perms::all, false},
        {"link", fs::perms::owner_exec, true},   {"missing", fs::perms::all, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fs::hasPermissions(dir / c.name, c.bits), c.expected);
    }

    // The change goes through the link to script, whose mode drops from 0755 to 0600. It comes
    // after the table because the rows for script and link need the execute bit.
    Fs::setPermissions(dir / "link", fs::perms(0600));
    EXPECT_EQ(fs::status(dir / "script").permissions(), fs::perms(0600));
    expectError([&] { Fs::setPermissions(dir / "missing", fs::perms(0600)); }, ErrorCode::Filesystem,
                "Couldn't set permissions for " + (dir / "missing").string());
}

TEST(FsChanges, ReadSymlinkGivesTheTargetText)
{
    TempDir dir;
    fs::create_symlink("../relative/target", dir / "link");
    dir.write("file", "");
    // The stored text comes back as written: it is not made absolute, and its target need not
    // exist.
    EXPECT_EQ(Fs::readSymlink(dir / "link"), "../relative/target");
    expectError([&] { Fs::readSymlink(dir / "file"); }, ErrorCode::Filesystem,
                "Couldn't read symlink: " + (dir / "file").string());
}

TEST(FsChanges, MoveRenamesIntoNewParentsAndReplacesFiles)
{
    TempDir dir;
    dir.write("tree/file", "content");
    // The parents new and new/parents do not exist, so move has to create them before it renames
    // the tree.
    Fs::move(dir / "tree", dir / "new/parents/tree");
    EXPECT_EQ(dir.read("new/parents/tree/file"), "content");
    EXPECT_FALSE(fs::exists(dir / "tree"));

    dir.write("a", "new");
    dir.write("b", "old");
    // An existing file at the destination is replaced without an error, in contrast to copying and
    // to creating links.
    Fs::move(dir / "a", dir / "b");
    EXPECT_EQ(dir.read("b"), "new");

    const std::string log = expectError([&] { Fs::move(dir / "missing", dir / "c"); }, ErrorCode::Filesystem,
                                        "Couldn't move " + (dir / "missing").string() + " to " + (dir / "c").string());
    EXPECT_TRUE(log.starts_with("[E] ")) << log;
}

TEST(FsLinks, SymlinkKeepsItsTargetTextAndCreatesParents)
{
    TempDir dir;
    // Neither the parents nor the target exist. The parents are created, while the target is
    // stored as given and not checked.
    Fs::createSymlink("../lib/libx.so.1", dir / "a/b/libx.so");
    EXPECT_EQ(fs::read_symlink(dir / "a/b/libx.so"), "../lib/libx.so.1");

    dir.write("file", "x");
    Fs::createHardLink(dir / "file", dir / "c/hard");
    // Equivalence means the same file on the same device, so a copy with equal content would not
    // pass.
    EXPECT_TRUE(fs::equivalent(dir / "file", dir / "c/hard"));
}

TEST(FsLinks, ExistingPathIsNeverReplaced)
{
    TempDir dir;
    dir.write("existing", "keep");
    dir.write("target", "");
    const fs::path existing = dir / "existing";
    const fs::path target = dir / "target";
    std::string log;

    log = expectError([&] { Fs::createSymlink(target, existing); }, ErrorCode::Filesystem,
                      "Couldn't create symlink " + existing.string() + " pointing to " + target.string() +
                          " (path already exists)");
    // An occupied path is found by a check made before the system is asked, and that refusal is
    // thrown without being logged.
    EXPECT_EQ(log, "");
    expectError([&] { Fs::createHardLink(target, existing); }, ErrorCode::Filesystem,
                "Couldn't create hardlink " + existing.string() + " pointing to " + target.string() +
                    " (path already exists)");
    // The taken path is reported first, even where the link could not have been made anyway.
    log = expectError([&] { Fs::createHardLink(dir / "missing", existing); }, ErrorCode::Filesystem,
                      "Couldn't create hardlink " + existing.string() + " pointing to " +
                          (dir / "missing").string() + " (path already exists)");
    EXPECT_EQ(log, "");
    EXPECT_EQ(dir.read("existing"), "keep");

    // A dangling link does not exist for the first check, but the creation itself refuses it.
    fs::create_symlink("nowhere", dir / "dangling");
    log = expectError([&] { Fs::createSymlink(target, dir / "dangling"); }, ErrorCode::Filesystem,
                      "Couldn't create symlink " + (dir / "dangling").string() + " pointing to " + target.string());
    // The two kinds of failure can be told apart: this one has no "(path already exists)" in its
    // message and does write an error to the log.
    EXPECT_TRUE(log.starts_with("[E] ")) << log;
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), "nowhere");

    // The path is free this time, so the missing target is what makes the creation fail.
    expectError([&] { Fs::createHardLink(dir / "missing", dir / "hard"); }, ErrorCode::Filesystem,
                "Couldn't create hardlink " + (dir / "hard").string() + " pointing to " + (dir / "missing").string());
}

TEST(FsListing, ListsOneLevelOrTheWholeTree)
{
    TempDir dir;
    dir.write("a/one", "");
    dir.write("a/sub/two", "");
    // This file lies beside a, not in it, and so must not show up in either listing.
    dir.write("top", "");
    fs::create_directory_symlink(dir / "a/sub", dir / "a/link-to-sub");
    const fs::path a = dir / "a";

    EXPECT_EQ(asSet(Fs::listDirectory(a)), (std::set<fs::path>{a / "one", a / "sub", a / "link-to-sub"}));
    // Links to directories are listed, never walked into.
    EXPECT_EQ(asSet(Fs::listDirectory(a, Fs::Recursive)),
              (std::set<fs::path>{a / "one", a / "sub", a / "sub/two", a / "link-to-sub"}));
}

TEST(FsListing, TreeGivesTheRecursiveListingWithTypesAndRelativePaths)
{
    TempDir dir;
    dir.write("a/one", "");
    dir.write("a/sub/two", "");
    dir.write("a/sub/deeper/three", "");
    fs::create_directory_symlink(dir / "a/sub", dir / "a/link-to-sub");
    fs::create_symlink(dir / "a/one", dir / "a/link-to-one");
    // The flag follows links: link-to-sub counts as a directory although the listing does not
    // descend into it, and link-to-one counts as a file.
    const std::map<fs::path, bool> directories{{"one", false},       {"sub", true},          {"sub/two", false},
                                               {"sub/deeper", true}, {"sub/deeper/three", false},
                                               {"link-to-sub", true}, {"link-to-one", false}};
    // However the directory is written, the relative paths are the same.
    for (const fs::path &a : {dir / "a", fs::path((dir / "a").string() + "/"), dir / "a/sub/.."}) {
        // For a/sub/.. the listed paths begin with that same text, as in a/sub/../one, and the
        // relative path is still "one".
        SCOPED_TRACE(a);
        const auto tree = Fs::listTree(a);
        const auto listing = Fs::listDirectory(a, Fs::Recursive);
        // The loop reads both lists with one index, so unequal sizes have to stop the test here.
        // It also means that listTree must give its entries in the same order as the recursive
        // listing.
        ASSERT_EQ(tree.size(), listing.size());
        for (size_t i = 0; i < tree.size(); ++i) {
            EXPECT_EQ(tree[i].path, listing[i]);
            EXPECT_EQ(tree[i].relative, listing[i].lexically_relative(a));
            // The lookup in the next line throws for an unknown key, so an unexpected entry ends
            // the test here with its name.
            ASSERT_TRUE(directories.contains(tree[i].relative)) << tree[i].relative;
            EXPECT_EQ(tree[i].directory, directories.at(tree[i].relative)) << tree[i].relative;
        }
        EXPECT_EQ(tree.size(), directories.size());
    }
}

TEST(FsListing, SortsOldestFirst)
{
    TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char *name;
        int ageSeconds;
    } files[] = {{"middle", 20}, {"newest", 10}, {"oldest", 30}, {"sub/deep", 25}};
    for (const auto &f : files) {
        dir.write(f.name, "");
        fs::last_write_time(dir / f.name, now - std::chrono::seconds(f.ageSeconds));
    }
    // Writing sub/deep has changed the time of sub, so it is set explicitly, and only after the
    // files are written. At age zero the directory sorts behind every file.
    fs::last_write_time(dir / "sub", now);

    EXPECT_EQ(Fs::listDirectory(dir.path(), Fs::SortByLastWriteTime),
              (std::vector<fs::path>{dir / "oldest", dir / "middle", dir / "newest", dir / "sub"}));
    // The sorting covers the whole tree at once and not directory by directory: with ages 30, 25,
    // 20, 10 and 0, sub/deep comes second, well before the directory that holds it.
    EXPECT_EQ(Fs::listDirectory(dir.path(), Fs::Recursive | Fs::SortByLastWriteTime),
              (std::vector<fs::path>{dir / "oldest", dir / "sub/deep", dir / "middle", dir / "newest", dir / "sub"}));
}

TEST(FsListing, DanglingLinkOrMissingDirectoryFailsTheListing)
{
    TempDir dir;
    dir.write("ok", "");
    fs::create_symlink(dir / "missing", dir / "dangling");
    // One dangling link is enough to fail the listing in all three modes, even when neither
    // recursion nor times are asked for. A caller gets an error and never a partial list.
    for (unsigned flags : {0u, unsigned(Fs::Recursive), unsigned(Fs::SortByLastWriteTime)}) {
        SCOPED_TRACE(flags);
        const std::string log = expectError([&] { Fs::listDirectory(dir.path(), flags); }, ErrorCode::Filesystem,
                                            "Couldn't read directory: " + dir.path().string());
        EXPECT_TRUE(log.starts_with("[E] ")) << log;
    }
    const std::string log = expectError([&] { Fs::listTree(dir.path()); }, ErrorCode::Filesystem,
                                        "Couldn't read directory: " + dir.path().string());
    // Both functions must log the same text for the same failure, so the log of listTree is
    // compared with that of a recursive listing.
    EXPECT_EQ(log, capturedOutput([&] {
                  EXPECT_THROW(Fs::listDirectory(dir.path(), Fs::Recursive), Common::Error);
              }));
    expectError([&] { Fs::listTree(dir / "missing"); }, ErrorCode::Filesystem,
                "Couldn't read directory: " + (dir / "missing").string());
    expectError([&] { Fs::listDirectory(dir / "missing"); }, ErrorCode::Filesystem,
                "Couldn't read directory: " + (dir / "missing").string());
}

TEST(FsExtendedAttributes, RoundTripOfBinaryValuesInBothNamespaces)
{
    TempDir dir;
    const fs::path file = dir.write("file", "");
    // The length of 4 covers a, the zero byte, b and 0xff, so the value passes only if neither
    // writing nor reading treats it as terminated text.
    const std::string binary("a\0b\xff", 4);
    Fs::setExtendedAttribute(file, "user.TA.shdr", binary);
    Fs::setExtendedAttribute(file, "security.appid", "ru.example.app");
    // Setting an attribute that already exists replaces its value.
    Fs::setExtendedAttribute(file, "security.appid", "ru.example.other");
    // The empty value is set without an error but is absent from the expected set below, so the
    // listing leaves such attributes out.
    Fs::setExtendedAttribute(file, "user.empty", "");

    EXPECT_EQ(Fs::getExtendedAttribute(file, "user.TA.shdr"), binary);
    EXPECT_EQ(Fs::getExtendedAttribute(file, "security.appid"), "ru.example.other");
    const Fs::ExtendedAttributes all = Fs::listExtendedAttributes(file);
    const std::set<std::pair<std::string, std::string>> expected{{"user.TA.shdr", binary},
                                                                 {"security.appid", "ru.example.other"}};
    // The system promises no order for attribute names, so the pairs are compared as sets.
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>(all.begin(), all.end())), expected);
    EXPECT_TRUE(Fs::listExtendedAttributes(dir.write("plain", "")).empty());
}

TEST(FsExtendedAttributes, SettingStaysOnTheLinkReadingFollowsIt)
{
    TempDir dir;
    const fs::path file = dir.write("file", "");
    const fs::path link = dir / "link";
    fs::create_symlink(file, link);

    // User attributes are not allowed on links themselves: only a followed link could take it.
    expectError([&] { Fs::setExtendedAttribute(link, "user.a", "1"); }, ErrorCode::Filesystem,
                "Couldn't attach user.a extended attribute to " + link.string());
    // Reading behaves the other way round: the attribute is set on the file and then found through
    // the link, by name as well as in the listing.
    Fs::setExtendedAttribute(file, "user.b", "2");
    EXPECT_EQ(Fs::getExtendedAttribute(link, "user.b"), "2");
    EXPECT_EQ(Fs::listExtendedAttributes(link), (Fs::ExtendedAttributes{{"user.b", "2"}}));
}

TEST(FsExtendedAttributes, MissingAttributeOrFileFails)
{
    TempDir dir;
    const fs::path file = dir.write("file", "");
    // The message speaks of the size because the size is asked for before the value, and a missing
    // attribute already fails there. Listing has the same first step, which fails here for the
    // missing file.
    expectError([&] { Fs::getExtendedAttribute(file, "user.none"); }, ErrorCode::Filesystem,
                "Couldn't retrieve size of user.none extended attribute: " + file.string());
    expectError([&] { Fs::listExtendedAttributes(dir / "missing"); }, ErrorCode::Filesystem,
                "Couldn't retrieve size of extended attributes: " + (dir / "missing").string());
}

TEST(FsResolveLink, TargetsBesideTheLinkStayOthersAreMapped)
{
    TempDir dir;
    // The weakly canonical form follows links that exist on the running system.
    fs::create_directories(dir / "real/lib");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    // The leading slash has to be dropped, because joining an absolute path would discard
    // "mapped". So /usr/share/x becomes mapped/usr/share/x.
    const Fs::PathMapping map = [](const fs::path &path) { return fs::path("mapped") / path.relative_path(); };
    const fs::path entry = dir / "alias/lib/app/libx.so";
    // The path of the link is mapped as written, with alias left in place; only targets are
    // resolved through it.
    const fs::path linkPath = "/links" / map(entry);

    // Targets that start with a plain name stay unchanged. Those that start with a dot are mapped
    // even when they lie beside the link, as ./libx.so.1 and .hidden do. For ../share/y the start
    // is alias/lib/app, which leads to alias/lib/share/y and, with the alias resolved, to
    // real/lib/share/y. The directory app does not exist, so resolving must accept missing parts.
    const struct {
        const char *target;
        fs::path expected;
    } cases[] = {
        {"libx.so.1", "libx.so.1"},
        {"sub/libx.so.1", "sub/libx.so.1"},
        {"../share/y", "/targets" / map(dir / "real/lib/share/y")},
        {"./libx.so.1", "/targets" / map(dir / "real/lib/app/libx.so.1")},
        {".hidden", "/targets" / map(dir / "real/lib/app/.hidden")},
        {"/usr/share/x", "/targets/mapped/usr/share/x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Fs::resolveLink(entry, c.target, "/links", "/targets", map), Fs::LinkPaths(linkPath, c.expected));
    }
}
