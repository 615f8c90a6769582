/*
 * Runs the copying functions of Common::Fs on real entries in a temporary directory and checks
 * what a copy preserves, what it refuses and what is left on disk after a failure. A test builds
 * its source tree with TempDir, calls the function, then looks at the result, mainly through
 * std::filesystem and not through Fs itself. Refusals go through expectError, which takes the
 * expected code and message and hands back the log text, so a test can also check how the failure
 * was logged. The tests share no state, and each makes its own directory.
 */
#include "foundation/Fs.h"
#include "foundation/tests/ExpectError.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace Fs = Common::Fs;
using Common::ErrorCode;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::TempDir;

namespace {

// A path as log records write it: in double quotes, with escapes.
std::string quoted(const fs::path &path)
{
    // The stream operator of std::filesystem::path adds the quotes and escapes itself, so a path
    // /tmp/a b comes out as "/tmp/a b" with the quotes included.
    std::ostringstream text;
    text << path;
    return text.str();
}

} // namespace

TEST(FsCopy, FileKeepsContentPermissionsAndExtendedAttributes)
{
    TempDir dir;
    const fs::path from = dir.write("from", "content", fs::perms(0750));
    // The explicit length of 4 keeps the zero byte in the value. Built from the literal alone, the
    // string would end after two bytes, and a copy that cut the attribute at the zero would go
    // unnoticed.
    Fs::setExtendedAttribute(from, "security.ima", std::string("\x03\x02\0\x01", 4));
    Fs::setExtendedAttribute(from, "user.pkm.mapping.target", "/usr/bin/x");

    // Neither new nor new/parent exists yet, so the copy has to create both.
    Fs::copy(from, dir / "new/parent/to");

    EXPECT_EQ(dir.read("new/parent/to"), "content");
    EXPECT_EQ(fs::status(dir / "new/parent/to").permissions(), fs::perms(0750));
    EXPECT_EQ(Fs::getExtendedAttribute(dir / "new/parent/to", "security.ima"), std::string("\x03\x02\0\x01", 4));
    EXPECT_EQ(Fs::getExtendedAttribute(dir / "new/parent/to", "user.pkm.mapping.target"), "/usr/bin/x");
}

TEST(FsCopy, RefusesMissingSourceExistingDestinationAndSpecialFiles)
{
    TempDir dir;
    const fs::path from = dir.write("from", "source");
    const fs::path to = dir.write("to", "destination");
    const fs::path missing = dir / "missing";

    expectError([&] { Fs::copy(from, to); }, ErrorCode::Filesystem,
                "Couldn't copy " + from.string() + " to " + to.string() + " (path already exists)");
    expectError([&] { Fs::copy(missing, dir / "new"); }, ErrorCode::Filesystem,
                "Couldn't copy " + missing.string() + " to " + (dir / "new").string() + " (path " + missing.string() +
                    " doesn't exists)");
    // The refusals must come before anything is written: both files keep their content, and the
    // missing source has not left an entry at the destination.
    EXPECT_EQ(dir.read("from"), "source");
    EXPECT_EQ(dir.read("to"), "destination");
    EXPECT_FALSE(fs::exists(dir / "new"));

    // A FIFO does exist, so it gets past the check for a missing source and is refused for its
    // kind. Opening it to read its content would block until a writer appeared.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    expectError([&] { Fs::copy(dir / "fifo", dir / "new"); }, ErrorCode::Filesystem,
                "Couldn't copy unsupported filesystem entry " + (dir / "fifo").string());
}

TEST(FsCopy, EachKindRefusesTheWrongEntry)
{
    TempDir dir;
    const fs::path file = dir.write("file", "");
    fs::create_directory(dir / "dir");
    // In these three calls the source exists and the destination x is free, so the kind of the
    // source is the only ground for refusal.
    expectError([&] { Fs::copyFile(dir / "dir", dir / "x"); }, ErrorCode::Filesystem,
                "Attempt to copy file, but " + (dir / "dir").string() + " is not regular file");
    expectError([&] { Fs::copySymlink(file, dir / "x"); }, ErrorCode::Filesystem,
                "Attempt to copy symlink, but " + file.string() + " is not symlink");
    expectError([&] { Fs::copyDirectory(file, dir / "x"); }, ErrorCode::Filesystem,
                "Attempt to copy directory, but " + file.string() + " is not directory");

    // The source is a regular file and passes the kind check, so this failure comes from the
    // copying step. It is logged as a warning, unlike the failures marked [E] elsewhere in these
    // tests.
    const std::string log = expectError([&] { Fs::copyFile(file, file); }, ErrorCode::Filesystem,
                                        "Coulnd't copy file " + file.string() + " to " + file.string());
    EXPECT_TRUE(log.starts_with("[W] ")) << log;
}

TEST(FsCopy, TreeKeepsLocalLinksAndCopiesContentOfOthers)
{
    TempDir dir;
    dir.write("outside/shared.txt", "shared");
    dir.write("tree/lib/lib.so.1", "library");
    dir.write("tree/empty/.keep", "");
    // The three links differ in how their target is written: a bare name beside the link, an
    // absolute path outside the tree, and a path with dots. From tree/lib, ../lib/lib.so.1 leads
    // to the same file as lib.so does.
    fs::create_symlink("lib.so.1", dir / "tree/lib/lib.so");
    fs::create_symlink(dir / "outside/shared.txt", dir / "tree/lib/absolute");
    fs::create_symlink("../lib/lib.so.1", dir / "tree/lib/dotted");

    std::string log = capturedOutput([&] { Fs::copy(dir / "tree", dir / "copy"); });

    EXPECT_EQ(fs::read_symlink(dir / "copy/lib/lib.so"), "lib.so.1");
    EXPECT_FALSE(fs::is_symlink(dir / "copy/lib/absolute"));
    EXPECT_EQ(dir.read("copy/lib/absolute"), "shared");
    // This link leads to a file in its own directory, yet it becomes a regular file holding
    // "library". Leading to a neighbour is not enough to stay a link; the way the target is
    // written matters too.
    EXPECT_FALSE(fs::is_symlink(dir / "copy/lib/dotted"));
    EXPECT_EQ(dir.read("copy/lib/dotted"), "library");
    EXPECT_TRUE(fs::exists(dir / "copy/empty/.keep"));
    EXPECT_NE(log.find("[W] Symlink target is not in the same directory: " + quoted(dir / "tree/lib/absolute")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[I] Trying to copy content of the symlink target"), std::string::npos) << log;
}

TEST(FsCopy, FailedTreeCopyLeavesNothingBehind)
{
    TempDir dir;
    dir.write("elsewhere/dir/file", "");
    dir.write("tree/a/first", "");
    dir.write("tree/b/second", "");
    // A link that leaves its directory is copied as the content of a file, but this one leads to a
    // directory. That makes the copy fail inside the tree, and the error names the target of the
    // link, not the link.
    fs::create_directory_symlink(dir / "elsewhere/dir", dir / "tree/b/link-to-dir");

    expectError([&] { Fs::copy(dir / "tree", dir / "copy"); }, ErrorCode::Filesystem,
                "Attempt to copy file, but " + (dir / "elsewhere/dir").string() + " is not regular file");
    // Directories or files such as a/first may already have been copied when b fails, depending on
    // the order of iteration. The whole destination has to go, not only the entry that failed.
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(FsCopy, DirectoryCopyNeverTakesAnExistingTreeWithIt)
{
    TempDir dir;
    fs::create_directory(dir / "from");
    ASSERT_EQ(::mkfifo((dir / "from/fifo").c_str(), 0600), 0);
    // The destination exists before the call and the source holds a FIFO, which can't be copied.
    // Cleaning up after a failed copy must therefore not extend to a tree that the copy did not
    // create.
    dir.write("to/precious", "keep");

    expectError([&] { Fs::copyDirectory(dir / "from", dir / "to"); }, ErrorCode::Filesystem,
                "Coulnd't copy directory " + (dir / "from").string() + " to " + (dir / "to").string());
    EXPECT_EQ(dir.read("to/precious"), "keep");
}
