/*
 * Exercises the making and recognising of mappings, which are either symlinks or copies marked
 * with an extended attribute naming their target, and the list files that record paths. The cases
 * build small trees in a temporary directory and check which existing files may be replaced, what
 * counts as a mapping and what a removal takes.
 */
#include "database/MappingLink.h"
#include "foundation/tests/ExpectError.h"
#include "database/PathListFile.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::createMapping;
using Core::PKM::isMapping;
using Core::PKM::mappingTarget;
using Core::PKM::PathListFile;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::TempDir;

TEST(MappingLink, ReplacesOnlyBrokenMappings)
{
    TempDir dir;
    const fs::path packageFile = dir.write("package/current/bin/tool", "package");
    dir.write("system/bin/python3.11", "interpreter");
    // A live relative link: it resolves only against its own directory, where python3.11 exists,
    // so it must not be mistaken for a broken mapping.
    fs::create_symlink("python3.11", dir / "system/bin/python3");
    fs::create_symlink(dir / "gone/tool", dir / "system/bin/dangling");
    dir.write("system/bin/regular", "system");
    const fs::path staleCopy = dir.write("system/bin/stale-copy", "old copy");
    const std::string gone = (dir / "gone/old").string();
    // Marks the regular file as a copy of a target that does not exist, which makes it a broken
    // mapping. The value is stored without a terminating zero.
    ASSERT_EQ(::lsetxattr(staleCopy.c_str(), Core::PKM::MappingTargetAttribute, gone.data(), gone.size(), 0), 0);

    const auto logs = capturedOutput([&] {
        createMapping(packageFile, dir / "system/bin/dangling", false);
        createMapping(packageFile, staleCopy, true);
    });
    EXPECT_EQ(fs::read_symlink(dir / "system/bin/dangling"), packageFile);
    EXPECT_EQ(dir.read("system/bin/stale-copy"), "package");
    EXPECT_EQ(mappingTarget(staleCopy), packageFile);
    EXPECT_NE(logs.find("[I] Cleaning up broken mapping: \"" + (dir / "system/bin/dangling").string() + "\""),
              std::string::npos);

    // A link that still resolves and a file without the mark are both foreign, so createMapping
    // refuses them and leaves them unchanged.
    for (const char *taken : {"system/bin/python3", "system/bin/regular"}) {
        expectError([&] { createMapping(packageFile, dir / taken, false); }, ErrorCode::FileConflict,
                    "Attempt to overwrite existing file using mapping: " + (dir / taken).string());
    }
    EXPECT_EQ(fs::read_symlink(dir / "system/bin/python3"), "python3.11");
    EXPECT_EQ(dir.read("system/bin/regular"), "system");

    // Where nothing is, the mapping is made with its missing parents, and no clean-up is logged.
    EXPECT_EQ(capturedOutput([&] { createMapping(packageFile, dir / "system/new/bin/tool", false); }), "");
    EXPECT_EQ(fs::read_symlink(dir / "system/new/bin/tool"), packageFile);
}

TEST(MappingLink, OnlyLinksAndMarkedFilesAreMappings)
{
    TempDir dir;
    const fs::path plain = dir.write("plain", "x");
    // The target does not exist, yet any symlink counts as a mapping and its text is returned as
    // it stands.
    fs::create_symlink("anything", dir / "link");

    EXPECT_TRUE(isMapping(dir / "link"));
    EXPECT_EQ(mappingTarget(dir / "link"), "anything");
    // The target is 502 characters long and must come back uncut. Its 300-character component
    // would be too long for a file name, but link text is not checked when the link is made.
    const std::string longTarget = "/" + std::string(300, 'l') + "/" + std::string(200, 'm');
    fs::create_symlink(longTarget, dir / "long-link");
    EXPECT_EQ(mappingTarget(dir / "long-link"), longTarget);
    EXPECT_FALSE(isMapping(plain));
    EXPECT_FALSE(isMapping(dir / "missing"));
    expectError([&] { mappingTarget(plain); }, ErrorCode::Internal,
                "Coulnd't retrieve target of " + plain.string() + " mapping");
}

TEST(PathListFile, ReadsPathsWhateverTheLineEndsAndRemovesWhatThePredicateAdmits)
{
    TempDir dir;
    // Blank lines are skipped wherever they stand, and the last path counts even without a line
    // end.
    for (const char *text : {"/a\n\n/b\n", "/a\n/b", "\n/a\n/b\n\n"}) {
        dir.write("list", text);
        EXPECT_EQ(PathListFile(dir / "list").paths(), (std::vector<fs::path>{"/a", "/b"})) << text;
    }

    // A missing list reads as empty with one warning and no exception.
    const auto logs = capturedOutput([&] { EXPECT_TRUE(PathListFile(dir / "missing").paths().empty()); });
    EXPECT_EQ(logs, "[W] Couldn't open file: \"" + (dir / "missing").string() + "\"\n");

    dir.write("keep", "");
    dir.write("drop/inner", "");
    PathListFile::write(dir / "list", {dir / "keep", dir / "drop"});
    // The predicate admits only "drop", a directory that is removed with its contents, while the
    // other listed path stays.
    PathListFile(dir / "list").removeListed([](const fs::path &path) { return path.filename() == "drop"; });
    EXPECT_TRUE(fs::exists(dir / "keep"));
    EXPECT_FALSE(fs::exists(dir / "drop"));
}

TEST(MappingLink, ACopyIsMarkedBeforeItTakesItsPathAndReplacesWhatAKillLeftOfIt)
{
    TempDir dir;
    const fs::path packageFile = dir.write("package/current/lib/plugin.so", "plugin");
    const fs::path mappingPath = dir / "system/lib/plugin.so";
    const fs::path leftover = Core::PKM::mappingCopyStaging(mappingPath);
    EXPECT_EQ(leftover.parent_path(), mappingPath.parent_path());
    // Simulates a copy cut short. It has no mark, so it must be overwritten or removed because of
    // its name alone, and the finished copy must carry the mark.
    dir.write(fs::relative(leftover, dir.path()), "half a copy, unmarked");

    createMapping(packageFile, mappingPath, true);

    EXPECT_EQ(dir.read("system/lib/plugin.so"), "plugin");
    EXPECT_EQ(mappingTarget(mappingPath), packageFile);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
}
