/*
 * Checks, over a table of path pairs, whether one path lies within another or equals it, judged
 * purely by the text of the paths without touching the file system.
 */
#include "database/LexicalPath.h"

#include <gtest/gtest.h>

using Core::PKM::LexicalPath;

namespace {

// "within" is strict: a path is not within itself, so no case has both flags set.
struct Placement {
    const char *path;
    const char *directory;
    bool within;
    bool same;
};

// Plain absolute paths are compared as text and the others through their normal form: both must
// give the same answers.
TEST(LexicalPath, PlacesAPathByItsNormalForm)
{
    // "/opt/app/x/../y/file" becomes "/opt/app/y/file" and so leaves x, while "/opt/app/xy" merely
    // shares leading characters with "/opt/app/x". An absolute and a relative path do not contain
    // each other, and an empty directory holds relative paths just as "." does.
    const Placement cases[] = {
        {"/opt/app/x/file", "/opt/app/x", true, false},
        {"/opt/app/x", "/opt/app/x", false, true},
        {"/opt/app/x/", "/opt/app/x", false, true},
        {"/opt/app/x/file", "/opt/app/x/", true, false},
        {"/opt/app/xy", "/opt/app/x", false, false},
        {"/opt", "/opt/app", false, false},
        {"/opt/app/x/../y/file", "/opt/app/x", false, false},
        {"/opt/app/x/./sub/../file", "/opt/app/x", true, false},
        {"/opt/app/x/..", "/opt/app/x", false, false},
        {"/opt/app/x//file", "/opt/app//x", true, false},
        {"/a", "/", true, false},
        {"/", "/", false, true},
        {"//", "/", false, true},
        {"/a", "//", true, false},
        {"/../a", "/", true, false},
        {"/../a", "/a", false, true},
        {"opt/x", "/opt", false, false},
        {"/opt/x", "opt", false, false},
        {"a/b", "a", true, false},
        {"a", ".", true, false},
        {"../a", "..", true, false},
        {"../..", "..", false, false},
        {"..", ".", false, false},
        {"", "", false, true},
        {"a", "", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.directory);
        const LexicalPath path(c.path);
        const LexicalPath directory(c.directory);
        EXPECT_EQ(path.isWithin(directory), c.within);
        EXPECT_EQ(path == directory, c.same);
        // Equality must not depend on which side needs normalising.
        EXPECT_EQ(directory == path, c.same);
    }
}

} // namespace
