#pragma once

#include "support/Process.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

inline constexpr const char *UsersChildMarker = "TALVOR_TEST_WITH_USERS";

// The child has nss_wrapper loaded already; the programs it starts (buses, stand-ins) must not.
[[maybe_unused]] inline const bool UsersChildDropsPreload = [] {
    if (std::getenv(UsersChildMarker))
        ::unsetenv("LD_PRELOAD");
    return true;
}();

/// Runs the current test again in a child process that sees only the given password and group
/// files (through nss_wrapper), so that tests can rely on users and groups the machine lacks.
/// Returns true in the parent, once it has checked that the child passed the test; false in the
/// child, which then runs the test's body. Programs that the child starts see the real databases.
inline bool rerunWithUsers(const std::string &passwd, const std::string &group)
{
    if (std::getenv(UsersChildMarker))
        return false;
    const TempDir files("users");
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    Process::Options options;
    options.env = {{UsersChildMarker, "1"},
                   {"LD_PRELOAD", "libnss_wrapper.so"},
                   {"NSS_WRAPPER_PASSWD", files.write("passwd", passwd).string()},
                   {"NSS_WRAPPER_GROUP", files.write("group", group).string()}};
    const auto result = Process::run({std::filesystem::read_symlink("/proc/self/exe").string(),
                                      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                                     options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
    return true;
}

} // namespace TestSupport
