/*
 * Checks the argument vector that Firejail builds for the firejail command, mostly by comparing
 * whole lists, so the order of options counts as well as their presence. Setters describe the
 * application, then computeArgv takes the command and the permission names and returns the vector
 * with an Error. Most tests run inside a temporary root holding small programs and permission
 * files. There the firejail binary and the profiles named by the code carry the root's prefix,
 * while whitelisted paths and the program keep the paths seen without it.
 */
#include "Core/Firejail.h"
#include "CoreTestSupport.h"
#include "MessageLog.h"
#include "support/runtime/RuntimeRoot.h"

#include <filesystem>
#include <gtest/gtest.h>

using Core::Firejail;
using TestSupport::RuntimeRoot;
namespace fs = std::filesystem;

namespace {

// The worked example of a typical launch: organisation "org", application "app", package "pkg",
// desktop file "/usr/share/applications/desk.desktop", program "/usr/bin/bin".
std::vector<std::string> typicalLaunch(const std::string &prefix, bool withPermissions)
{
    // Values are derived from the setters: "desk" is the desktop file's base name, "bin" the
    // program's file name, and org.app.* joins organisation and application. ${HOME} stays as
    // literal text for firejail to expand, since no shell handles these arguments.
    std::vector<std::string> argv{
        prefix + "/usr/bin/firejail",
        "--quiet",
        "--private-bin=bin",
        "--template=OrganizationName:org",
        "--template=ApplicationName:app",
        "--whitelist=/usr/share/desk",
        "--whitelist=/usr/share/applications/desk.desktop",
        "--whitelist=${HOME}/.local/share/desk",
        "--whitelist=${HOME}/.config/desk",
        "--whitelist=${HOME}/.cache/desk",
        "--mkdir=${HOME}/.cache/org/app",
        "--whitelist=${HOME}/.cache/org/app",
        "--mkdir=${HOME}/.local/share/org/app",
        "--whitelist=${HOME}/.local/share/org/app",
        "--mkdir=${HOME}/.config/org/app",
        "--whitelist=${HOME}/.config/org/app",
        "--dbus-user.own=org.app.*",
        "--whitelist=/srv/shared/org/app",
        "--dbus-system.talk=org.app.*",
    };
    // Each turn adds four entries. For .cache the base is ${HOME}/.cache/org: both pkg/common and
    // common are created first, because the closing bind mounts the package's folder over the
    // shared one and needs both to exist. The folder order here differs from the application block
    // above, and the comparison is exact.
    for (const char *dir : {".cache", ".config", ".local/share"}) {
        const std::string base = std::string("${HOME}/") + dir + "/org";
        argv.insert(argv.end(),
                    {"--mkdir=" + base + "/pkg/common", "--mkdir=" + base + "/common",
                     "--whitelist=" + base + "/pkg/common", "--bind=" + base + "/pkg/common," + base + "/common"});
    }
    // The shared folders outside the home follow the same idea without creating anything. The last
    // four entries, on the two "empty" folders, are also expected when nothing at all is
    // configured.
    argv.insert(argv.end(), {
                                "--bind=/usr/share/common/org/pkg,/usr/share/common/org",
                                "--bind=/srv/shared/org/pkg/common,/srv/shared/org/common",
                                "--whitelist=/usr/share/common/org/pkg",
                                "--whitelist=/srv/shared/org/pkg/common",
                                "--whitelist=/srv/shared/org/common",
                                "--whitelist=/srv/shared/empty",
                                "--blacklist=/srv/shared/empty",
                                "--whitelist=/usr/share/common/empty",
                                "--blacklist=/usr/share/common/empty",
                            });
    // One profile for each permission, in the order requested, after all path rules.
    if (withPermissions) {
        argv.push_back("--profile=" + prefix + "/etc/kestjail/permissions/perm.permission");
        argv.push_back("--profile=" + prefix + "/etc/kestjail/permissions/Base.permission");
    }
    // "--" ends firejail's own options, so "--flag" reaches the program instead of being read by
    // firejail.
    argv.insert(argv.end(), {"--", "/usr/bin/bin", "--flag"});
    return argv;
}

// These values are spelled out again inside the list of typicalLaunch, so both must change
// together.
void setUpTypicalLaunch(Firejail &firejail)
{
    firejail.setOrganizationName("org");
    firejail.setApplicationName("app");
    firejail.setPackageName("pkg");
    firejail.setDesktopFile("/usr/share/applications/desk.desktop");
    firejail.setProgram("/usr/bin/bin");
}

// Gives each test its own file tree with one program for each outcome of the program check: a
// runnable binary, a link to it, a script, a file without execute permission and a folder.
class FirejailInRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root("/usr/bin"));
        // A copy of a real binary, because the check looks for both execute permission and the ELF
        // format.
        fs::copy_file("/bin/true", root("/usr/bin/bin"));
        // The link target is relative, so it resolves inside the root; an absolute one would point
        // at the host's /usr/bin.
        fs::create_symlink("bin", root("/usr/bin/linked"));
        // Executable, but not ELF: this passes the permission check and fails the format check.
        root.write("usr/bin/script", "#!/bin/sh\n", fs::perms(0755));
        // The reverse case: the four ELF magic bytes without execute permission. The literal is
        // split after \x7f because the following E is a hex digit and would be taken into the
        // escape.
        root.write("usr/bin/plain",
                   std::string("\x7f"
                               "ELF",
                               4),
                   fs::perms(0644));
        fs::create_directories(root("/usr/bin/sub"));
        fs::copy_file("/bin/true", root("/usr/bin/sub/tool"));
        // The permission files are empty because only their presence matters; their contents are
        // left for firejail to read. Camera lies in the second folder, under var/lib, to show that
        // both are searched.
        root.write("etc/kestjail/permissions/perm.permission", "");
        root.write("etc/kestjail/permissions/Base.permission", "");
        root.write("var/lib/kestjail/permissions/Camera.permission", "");
        root.write("etc/kestjail/permissions/desk.profile", "");
    }

    std::string prefix() const { return root.path().string(); }

    RuntimeRoot root;
};

} // namespace

TEST(Firejail, TypicalLaunchWithoutPrefixMatchesTheWorkedExample)
{
    // No permission files outside a test root: the permissions are skipped, and nothing else changes.
    Firejail firejail;
    setUpTypicalLaunch(firejail);
    // /usr/bin/bin exists only in the test root, so the host's /bin/true takes its place and the
    // entries derived from it are adjusted below.
    firejail.setProgram("/bin/true");
    const auto [argv, error] = firejail.computeArgv({"/bin/true", "--flag"}, {"perm", "Base"});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    std::vector<std::string> expected = typicalLaunch("", false);
    expected[2] = "--private-bin=true";
    // The last entry is "--flag", so the program is the one before it.
    expected[expected.size() - 2] = "/bin/true";
    EXPECT_EQ(toStd(argv), expected);
}

TEST_F(FirejailInRoot, TypicalLaunchMatchesTheWorkedExampleWithItsFilesUnderThePrefix)
{
    Firejail firejail;
    setUpTypicalLaunch(firejail);
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/bin", "--flag"}, {"perm", "Base"});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    const auto expected = typicalLaunch(prefix(), true);
    // The count is 19 opening entries, 3 × 4 for the home folders, 9 for the shared ones, 2
    // permissions and 3 for the command: 45.
    ASSERT_EQ(expected.size(), 45u); // 44 rows, the last one holding the program and its argument
    EXPECT_EQ(toStd(argv), expected);
}

TEST_F(FirejailInRoot, ProgramCheckRefusesWhatCannotRunInTheSandbox)
{
    // The table also pins the order of the checks. A relative program is refused even when the
    // argument is fine, and without a program the first argument is checked. /opt/x does not
    // exist, yet legacy mode complains about its folder first. A folder has its execute bits set,
    // so it gets past that check and fails as not being ELF.
    const struct {
        const char *name;
        QByteArray program;
        QList<QByteArray> arguments;
        bool legacy;
        QString message;
    } cases[] = {
        {"empty list", {}, {}, false, "Empty argument list"},
        {"relative program", "bin", {"/usr/bin/bin"}, false, "bin is not an absolute path"},
        {"relative first argument", {}, {"bin"}, false, "bin is not an absolute path"},
        {"legacy in a subfolder", "/usr/bin/sub/tool", {"/usr/bin/sub/tool"}, true, "Legacy apps must be in: /usr/bin"},
        {"legacy outside /usr/bin", "/opt/x", {"/opt/x"}, true, "Legacy apps must be in: /usr/bin"},
        {"missing", "/usr/bin/missing", {"/usr/bin/missing"}, false, "/usr/bin/missing is not executable"},
        {"not executable", "/usr/bin/plain", {"/usr/bin/plain"}, false, "/usr/bin/plain is not executable"},
        {"script", "/usr/bin/script", {"/usr/bin/script"}, false, "/usr/bin/script is not an ELF binary"},
        {"folder", "/usr/bin/sub", {"/usr/bin/sub"}, false, "/usr/bin/sub is not an ELF binary"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Firejail firejail;
        firejail.setProgram(c.program);
        firejail.setLegacyMode(c.legacy);
        const auto [argv, error] = firejail.computeArgv(c.arguments, {});
        EXPECT_EQ(error.code(), Core::Error::InvalidArgs);
        EXPECT_EQ(error.message(), c.message);
    }
    // The counterpart to the refused legacy cases: a link lying directly in /usr/bin is accepted.
    Firejail legacy;
    legacy.setLegacyMode(true);
    EXPECT_FALSE(legacy.computeArgv({"/usr/bin/linked"}, {}).second.isError());
}

TEST_F(FirejailInRoot, BareArgumentListGivesOnlyTheFixedEntries)
{
    Firejail firejail;
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/linked", "x"}, {});
    ASSERT_FALSE(error.isError());
    // --private-bin names the link itself, not its target "bin", because the sandboxed command is
    // started under that name.
    EXPECT_EQ(toStd(argv),
              (std::vector<std::string>{prefix() + "/usr/bin/firejail", "--quiet", "--private-bin=linked",
                                        "--whitelist=/srv/shared/empty", "--blacklist=/srv/shared/empty",
                                        "--whitelist=/usr/share/common/empty", "--blacklist=/usr/share/common/empty",
                                        "--", "/usr/bin/linked", "x"}));
}

TEST_F(FirejailInRoot, OptionsAndFlagsTakeTheirPlaces)
{
    Firejail firejail;
    firejail.setOrganizationName("org");
    // Unlike a file in /usr/share/applications, this one adds no whitelist entries here; its base
    // name is still used for the application profile.
    firejail.setDesktopFile("/etc/xdg/autostart/desk.desktop");
    firejail.setProgram("/usr/bin/bin");
    firejail.setExtraParameters({"--trace"});
    firejail.setKeepFds({3, 7});
    firejail.setDataDirectory("data");
    firejail.setDBusService("org.example.Service");
    firejail.setDebug(true);
    firejail.setHomeless(true);
    // applicationProfile() is derived from the desktop file, so it has to be called after
    // setDesktopFile().
    firejail.setProfiles({firejail.applicationProfile(), "/abs/own.profile"});
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/linked"}, {});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    // Debug puts --debug where --quiet stands otherwise. The argument and the program differ here,
    // so each gets its own --private-bin, while the typical launch needs just one. The descriptors
    // 3 and 7 are joined into one option. The absolute profile path is passed on without the
    // prefix, although the fixture creates no such file.
    EXPECT_EQ(toStd(argv),
              (std::vector<std::string>{prefix() + "/usr/bin/firejail", "--debug", "--private-bin=linked",
                                        "--private-bin=bin", "--trace", "--template=OrganizationName:org",
                                        "--keep-fd=3,7", "--whitelist=/usr/share/data",
                                        // Homeless, and no package: the organisation block without its home folders.
                                        "--whitelist=/usr/share/common/org", "--whitelist=/srv/shared/org/common",
                                        "--whitelist=/srv/shared/empty", "--blacklist=/srv/shared/empty",
                                        "--whitelist=/usr/share/common/empty", "--blacklist=/usr/share/common/empty",
                                        "--dbus-user.own=org.example.Service",
                                        "--profile=" + prefix() + "/etc/kestjail/permissions/desk.profile",
                                        "--profile=/abs/own.profile", "--", "/usr/bin/linked"}));
}

TEST_F(FirejailInRoot, OrganisationWithoutApplicationStillGetsItsBlockWithHomeFolders)
{
    Firejail firejail;
    firejail.setOrganizationName("org");
    firejail.setNoUserBus(true);
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/bin"}, {});
    ASSERT_FALSE(error.isError());
    const auto list = toStd(argv);
    // The flag alone adds nothing in this setup; the next test, which also sets an application
    // name, a desktop file and legacy mode, gets the option once.
    EXPECT_EQ(std::count(list.begin(), list.end(), "--dbus-user=none"), 0);
    // Skips the binary, --quiet, --private-bin and the organisation template, then takes ten
    // entries: six for the home folders, two for the shared folders and the first two of the
    // closing four. With no package there is nothing to bind, so the common folders are
    // whitelisted directly.
    EXPECT_EQ(std::vector<std::string>(list.begin() + 4, list.begin() + 14),
              (std::vector<std::string>{"--mkdir=${HOME}/.cache/org/common", "--whitelist=${HOME}/.cache/org/common",
                                        "--mkdir=${HOME}/.config/org/common", "--whitelist=${HOME}/.config/org/common",
                                        "--mkdir=${HOME}/.local/share/org/common",
                                        "--whitelist=${HOME}/.local/share/org/common",
                                        "--whitelist=/usr/share/common/org", "--whitelist=/srv/shared/org/common",
                                        "--whitelist=/srv/shared/empty", "--blacklist=/srv/shared/empty"}));
}

TEST_F(FirejailInRoot, NoUserBusAndLegacyHomeFolders)
{
    Firejail firejail;
    firejail.setOrganizationName("org");
    firejail.setApplicationName("app");
    firejail.setDesktopFile("/usr/share/applications/desk.desktop");
    firejail.setLegacyMode(true);
    firejail.setNoUserBus(true);
    const auto [argv, error] = firejail.computeArgv({"/usr/bin/bin"}, {});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    const auto list = toStd(argv);
    EXPECT_EQ(std::count(list.begin(), list.end(), "--dbus-user=none"), 1);
    // Legacy mode creates the folder named after the desktop file; the typical launch only
    // whitelists it.
    EXPECT_EQ(std::count(list.begin(), list.end(), "--mkdir=${HOME}/.config/desk"), 1);
}

TEST_F(FirejailInRoot, UnknownProfileFailsAndUnknownPermissionIsSkipped)
{
    Firejail refused;
    // A profile that cannot be found stops the launch, unlike an unknown permission, which is
    // logged and left out.
    refused.setProfiles({"nothere"});
    const auto [none, error] = refused.computeArgv({"/usr/bin/bin"}, {});
    EXPECT_EQ(error.code(), Core::Error::InvalidArgs);
    EXPECT_EQ(error.message(), "Unknown profile nothere");

    // A permission name is one file name in the permission folders, never a path out of them.
    root.write("etc/kestjail/secret.permission", "");
    // Both files exist at the places these names lead to, so only the check of the name itself can
    // keep them out.
    root.write("etc/kestjail/permissions/.hidden.permission", "");
    MessageLog log;
    Firejail firejail;
    const auto [argv, ok] = firejail.computeArgv({"/usr/bin/bin"}, {"Camera", "missing", "../secret", ".hidden", ""});
    ASSERT_FALSE(ok.isError());
    const auto list = toStd(argv);
    // The vector ends with the profile, "--" and the program, so the profile is third from the
    // end. The fourth from the end is still the last path rule, which proves that just one of the
    // five permissions was added.
    EXPECT_EQ(list.at(list.size() - 3), "--profile=" + prefix() + "/var/lib/kestjail/permissions/Camera.permission");
    EXPECT_EQ(list.at(list.size() - 4), "--blacklist=/usr/share/common/empty");
    for (const char *name : {"\"missing\"", "\"../secret\"", "\".hidden\""})
        EXPECT_TRUE(log.contains(QStringLiteral("Unknown permission ") + name)) << name;
}
