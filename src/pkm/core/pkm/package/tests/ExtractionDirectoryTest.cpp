/*
 * Tests that one ExtractionDirectory, used for several entries in a row, puts files where their
 * paths say and keeps refusing bad ones. The calls share the object's state, so their order
 * matters: a first entry opens a directory, and a later one then tries a link, an existing file or
 * another directory. Results are checked on disk under m_root as well as through the errors.
 */
#include "package/ExtractionDirectory.h"

#include "foundation/Error.h"
#include "foundation/tests/ExpectError.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Core::PKM::ExtractionDirectory;
using TestSupport::TempDir;

namespace extractiondirectory {

// One object serves a whole payload and keeps the directory last written into open: what it
// remembers must never let a later entry past the checks a fresh walk makes.
class ExtractionDirectoryReuse : public testing::Test {
protected:
    // The order of these members matters, as m_root is built from m_temp and m_directory from
    // m_root.
    TempDir m_temp{"extraction"};
    fs::path m_root = m_temp.path() / "root";
    ExtractionDirectory m_directory{m_root};
};

TEST_F(ExtractionDirectoryReuse, FilesOfOneDirectoryInARowLandInIt)
{
    m_directory.createDirectories("usr/share/app", fs::perms(0755));
    for (const char *name : {"a", "b", "c"})
        ASSERT_TRUE(m_directory.createFile(fs::path("usr/share/app") / name).valid());
    // Moves to a directory that was never created explicitly, so createFile has to make the
    // missing parents; the next call returns to the earlier directory.
    ASSERT_TRUE(m_directory.createFile("usr/bin/app").valid());
    ASSERT_TRUE(m_directory.createFile("usr/share/app/d").valid());
    for (const char *name : {"usr/share/app/a", "usr/share/app/b", "usr/share/app/c", "usr/share/app/d", "usr/bin/app"})
        EXPECT_TRUE(fs::is_regular_file(m_root / name)) << name;
    // Adding files later must not change the mode the directory was created with.
    EXPECT_EQ(fs::status(m_root / "usr/share/app").permissions(), fs::perms(0755));
}

TEST_F(ExtractionDirectoryReuse, PathThroughALinkMadeAfterItsDirectoryWasOpenedIsStillRefused)
{
    m_directory.createDirectories("data", fs::perms(0755));
    ASSERT_TRUE(m_directory.createFile("data/x").valid());
    // The target comes first, then the link: alias now leads to data, the directory used last.
    // Following it would put alias/y at data/y.
    m_directory.createSymlink("data", "alias");
    // The message names the link and not the file asked for.
    TestSupport::expectError([&] { m_directory.createFile("alias/y"); }, Common::ErrorCode::BadPackageContent,
                             "Package path leads through a symbolic link: " + (m_root / "alias").string());
    TestSupport::expectError([&] { m_directory.createDirectories("alias/sub", fs::perms(0755)); },
                             Common::ErrorCode::BadPackageContent,
                             "Package path leads through a symbolic link: " + (m_root / "alias").string());
    // The refusal must come before anything is created in the link's target.
    EXPECT_FALSE(fs::exists(m_root / "data/y"));
    EXPECT_FALSE(fs::exists(m_root / "data/sub"));
}

TEST_F(ExtractionDirectoryReuse, AFileInTheOpenDirectoryIsNeverOverwritten)
{
    // The parent data is made on the way, so the next call meets an existing file in a directory
    // already used.
    ASSERT_TRUE(m_directory.createFile("data/x").valid());
    TestSupport::expectError([&] { m_directory.createFile("data/x"); }, Common::ErrorCode::Filesystem,
                             "Couldn't open file for writing rpm content: " + (m_root / "data/x").string());
    // A symbolic link may not take the place of a file either, and its error also gives the
    // target.
    TestSupport::expectError([&] { m_directory.createSymlink("elsewhere", "data/x"); }, Common::ErrorCode::Filesystem,
                             "Couldn't create symlink " + (m_root / "data/x").string() +
                                 " pointing to elsewhere (path already exists)");
}

TEST_F(ExtractionDirectoryReuse, AFileWhereADirectoryIsExpectedFailsAlsoAfterItsParentWasOpened)
{
    ASSERT_TRUE(m_directory.createFile("data/x").valid());
    // The error names data/x, the component that is no directory, and its code is Filesystem,
    // unlike the refusal of a link.
    TestSupport::expectError([&] { m_directory.createFile("data/x/y"); }, Common::ErrorCode::Filesystem,
                             "Couldn't create directory: " + (m_root / "data/x").string());
}

TEST_F(ExtractionDirectoryReuse, HardLinkJoinsAFileOfAnotherDirectory)
{
    ASSERT_TRUE(m_directory.createFile("one/x").valid());
    ASSERT_TRUE(m_directory.createFile("two/y").valid());
    // Both paths count from the root. The existing file lies in one, while two was used last, so
    // the source must not be looked up in the latter.
    m_directory.createHardLink("one/x", "two/z");
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat((m_root / "one/x").c_str(), &first), 0);
    ASSERT_EQ(::stat((m_root / "two/z").c_str(), &second), 0);
    // Equal inode numbers within one file system mean one file under two names, which a copy would
    // not give.
    EXPECT_EQ(first.st_ino, second.st_ino);
}

} // namespace extractiondirectory
