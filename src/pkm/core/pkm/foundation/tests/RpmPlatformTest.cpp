/*
 * Table-driven tests of how the OS version and the platform architecture are read from files, and
 * of how RPM versions are parsed and ordered. Each file case gets its own ScratchRoot, which must
 * exist and hold its file before the reader is called. The version tests need no files.
 */
#include "foundation/Rpm.h"
#include "foundation/RpmVersion.h"

#include "foundation/tests/ExpectError.h"
#include "support/ScratchRoot.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/utsname.h>

using TestSupport::ScratchRoot;

namespace {

std::string machineName()
{
    utsname name{};
    ::uname(&name);
    return name.machine;
}

} // namespace

TEST(RpmOsVersion, TakesTheFirstVersionIdLineUnchanged)
{
    // The value is kept byte for byte up to the newline, including quotes, trailing blanks and a
    // carriage return. In the last case the indented line does not count, so the unterminated
    // final line gives "2".
    struct Case {
        const char *osRelease;
        const char *expected;
    } cases[] = {
        {"NAME=Talvor\nVERSION_ID=5.1.0.12\n", "5.1.0.12"},
        {"VERSION_ID=\"5.1\"\n", "\"5.1\""},
        {"VERSION_ID=4.0\nVERSION_ID=5.0\n", "4.0"},
        {"VERSION_ID=\n", ""},
        {"VERSION_ID=5.0 \r\n", "5.0 \r"},
        {"ID\n\nVERSION=x\n VERSION_ID=1\nVERSION_ID=2", "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.osRelease);
        ScratchRoot root;
        root.write("etc/os-release", c.osRelease);
        EXPECT_EQ(Common::Rpm::osVersion(), c.expected);
    }
}

TEST(RpmOsVersion, FailsWithoutFileOrVersionLine)
{
    // The null pointer stands for a missing file and the empty string for an empty one. The cast
    // lets the list deduce one element type.
    for (const char *osRelease : {static_cast<const char *>(nullptr), "NAME=Talvor\n", " VERSION_ID=5\n", ""}) {
        SCOPED_TRACE(osRelease ? osRelease : "(no file)");
        ScratchRoot root;
        if (osRelease)
            root.write("etc/os-release", osRelease);
        TestSupport::expectError([] { Common::Rpm::osVersion(); }, Common::ErrorCode::Internal,
                                 "Couldn't retrieve Talvor OS version");
    }
}

TEST(RpmPlatformArchitecture, TakesThePlatformFileElseTheMachine)
{
    // The text before the first dash of the first line is expected, without leading blanks. Blank
    // content falls back to the machine name, as a missing file does.
    struct Case {
        std::optional<std::string> platform;
        std::string expected;
    } cases[] = {
        {"x86_64-pc-linux", "x86_64"},
        {"armv7hl-tuvo-linux-gnueabi\nnoarch-\n", "armv7hl"},
        {"  aarch64-unknown-linux\n", "aarch64"},
        {"i486", "i486"},
        {"", machineName()},
        {" \n\n", machineName()},
        {std::nullopt, machineName()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.platform.value_or("(no file)"));
        ScratchRoot root;
        if (c.platform)
            root.write("etc/rpm/platform", *c.platform);
        EXPECT_EQ(Common::Rpm::platformArchitecture(), c.expected);
    }
}

TEST(RpmVersion, OrdersVersionsAsRpmDoes)
{
    struct Case {
        const char *left;
        const char *right;
        int sign;
    } cases[] = {
        {"1.0-1", "1.0-2", -1}, {"1.10", "1.9", 1},      {"1.0", "1.0", 0},
        {"1:0.1", "2.0", 1},    {"1.0~rc1", "1.0", -1},  {"1.0^post1", "1.0", 1},
        {"1.0a", "1.0", 1},     {"0:1.0-1", "1.0-1", 0}, {"5.1.0.12", "5.1.0.9", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const auto left = Common::Rpm::Version::parse(c.left);
        const auto right = Common::Rpm::Version::parse(c.right);
        ASSERT_TRUE(left && right);
        const int result = left->compare(*right);
        // Reduces the result to -1, 0 or 1, because only its sign matters.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(RpmVersion, RefusesAnEmptyVersion)
{
    EXPECT_FALSE(Common::Rpm::Version::parse(""));
}
