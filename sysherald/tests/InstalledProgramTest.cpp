/*
 * Installs the program's component into a temporary prefix with CMake and checks what lands there:
 * the executable and its mode, the systemd user unit and the English translation.
 */
#include "support/Process.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(InstalledSysherald, IsAnOrdinaryProgramWithAUserUnitAndNeverSetUid)
{
    TestSupport::TempDir prefix("sysherald-install");
    const auto install =
        TestSupport::Process::run({SYSHERALD_CMAKE_COMMAND, "--install", SYSHERALD_BUILD_DIR, "--component",
                                   "ru.talvoros.sysherald", "--prefix", prefix.path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    struct stat status {};
    const fs::path program = prefix.path() / SYSHERALD_INSTALL_BINDIR / "ru.talvoros.sysherald";
    ASSERT_EQ(::stat(program.c_str(), &status), 0) << program;
    // The mask 07777 keeps the set-uid, set-gid and sticky bits, so equality with 0755 also proves
    // that none of them is set.
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    const fs::path unit = prefix.path() / "lib/systemd/user/ru.talvoros.sysherald.service";
    ASSERT_TRUE(fs::exists(unit));
    EXPECT_TRUE(fs::exists(prefix.path() / "share/translations/ru.talvoros.sysherald_eng_en.qm"));
}

} // namespace
