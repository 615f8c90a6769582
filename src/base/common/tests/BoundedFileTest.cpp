/*
 * Runs two bounded readers over real files in a temporary folder. readRegularFile gives the whole
 * content or nothing, while readRegularFilePrefix gives the bytes up to the limit and tells
 * whether it cut. The inputs are all created first, then read with limits at and around their
 * sizes.
 */
#include "common/BoundedFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Common::FilePrefix;
using Common::Links;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        std::string name = (fs::temp_directory_path() / "bounded-file-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the mutable string's own buffer.
        path = ::mkdtemp(name.data());
    }
    // Also runs when a failed ASSERT returns from the test early.
    ~Folder() { fs::remove_all(path); }
    std::string write(const std::string &name, const std::string &content) const
    {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before its path is returned.
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
};

} // namespace

// What outside input may name: files over and within the limit, a FIFO nobody writes to (read
// without waiting), a folder, a missing file, and a link that a reader may refuse.
TEST(BoundedFile, ReadsOnlyRegularFilesUpToTheLimit)
{
    const Folder folder;
    const std::string small = folder.write("small", "12345");
    const std::string large = folder.write("large", std::string(100, 'x'));
    const std::string fifo = (folder.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (folder.path / "link").string();
    fs::create_symlink(small, link);
    const std::string missing = (folder.path / "missing").string();

    // Five bytes at a limit of 5: the limit itself is still allowed.
    EXPECT_EQ(Common::readRegularFile(small, 5, Links::Follow), "12345");
    std::string error;
    EXPECT_EQ(Common::readRegularFile(large, 99, Links::Follow, &error), std::nullopt);
    EXPECT_EQ(error, "larger than 99 bytes");
    // `error` still holds the text of the previous failure, so the next check also shows that it
    // was replaced.
    EXPECT_EQ(Common::readRegularFile(fifo, 99, Links::Follow, &error), std::nullopt);
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(Common::readRegularFile(folder.path.string(), 99, Links::Follow), std::nullopt);
    EXPECT_EQ(Common::readRegularFile(link, 99, Links::Follow), "12345");
    EXPECT_EQ(Common::readRegularFile(link, 99, Links::Refuse), std::nullopt);

    const FilePrefix cut = Common::readRegularFilePrefix(large, 10);
    EXPECT_EQ(cut.status, FilePrefix::Status::Read);
    EXPECT_EQ(cut.bytes, std::string(10, 'x'));
    EXPECT_TRUE(cut.truncated);
    // 100 bytes at a limit of 100 are the whole file, so nothing counts as truncated.
    const FilePrefix whole = Common::readRegularFilePrefix(large, 100);
    EXPECT_EQ(whole.bytes.size(), 100u);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(Common::readRegularFilePrefix(missing, 10).status, FilePrefix::Status::Missing);
    EXPECT_EQ(Common::readRegularFilePrefix(fifo, 10).status, FilePrefix::Status::NotRegular);
    // The link's target is a readable regular file, yet refusing the link gives Failed, not
    // Missing or NotRegular.
    EXPECT_EQ(Common::readRegularFilePrefix(link, 10, Links::Refuse).status, FilePrefix::Status::Failed);
}
