/*
 * Runs the desktop driver as a separate process and checks its standard error, exit status and, in
 * the table cases, standard output. The fixture turns a desktop text into an input file and a
 * command line, over a scratch root whose developer-mode file must be written before the driver
 * starts. A table drives the parameterized test; the other tests cover the D-Bus executable
 * lookup, a bad profile name and the desktop files installed on the machine.
 */
#include "support/Process.h"
#include "support/SystemDesktopFiles.h"
#include "validator/tests/ValidationRoot.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::Process;
using TestSupport::ProcessResult;

namespace {

// Ends inside [Desktop Entry] without an Exec line, so what a case appends next, such as
// "Exec=other\n", still belongs to that group. It has to precede kSandbox, which opens another
// one.
const std::string kMain = "[Desktop Entry]\nType=Application\nName=Example\nIcon=org.example.app\n"
                          "X-Tuvo-Application-Type=kvarda-qt5\n";
const std::string kSandbox = "[X-Application]\nOrganizationName=org.example\nApplicationName=app\n";

struct DriverCase {
    const char *name;
    std::string desktop; ///< the file's text; none is written when empty
    std::vector<std::string> options;
    bool validationEnabled;
    int exitCode;
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup; without it, a case would be printed as the
// raw bytes of the struct.
void PrintTo(const DriverCase &c, std::ostream *os)
{
    *os << c.name;
}

// Neighbouring cases share a file: Internet;VPN fails under the default profile and passes under
// extended. With validation disabled, a wrong Exec is still printed as an error, but the verdict
// is "passed". A missing file is a failed verdict with status 1; status 2 is left for a step that
// throws.
const DriverCase kCases[] = {
    {"ValidFilePasses", kMain + "Exec=/usr/bin/org.example.app\n" + kSandbox, {}, true, 0, "passed\n", ""},
    {"WebApplicationProfile",
     kMain + "Exec=/usr/bin/ru.zyl.pagecraft --id org.example.app\n" + kSandbox + "Permissions=PwaRunner\n",
     {"--profile", "pwa"},
     true,
     0,
     "passed\n",
     ""},
    {"PermissionBeyondProfileFails",
     kMain + "Exec=org.example.app\n" + kSandbox + "Permissions=Internet;VPN\n",
     {},
     true,
     1,
     "failed\n",
     "(ERROR)\t\t[VPN] Permission is not allowed\n"},
    {"PermissionOfTheProfilePasses",
     kMain + "Exec=org.example.app\n" + kSandbox + "Permissions=Internet;VPN\n",
     {"--profile", "extended"},
     true,
     0,
     "passed\n",
     ""},
    {"ErrorsPassWhileValidationIsDisabled",
     kMain + "Exec=other\n" + kSandbox,
     {},
     false,
     0,
     "passed\n",
     "(ERROR)\t\t[desktop] Missing valid Exec declaration inside\n"},
    {"QmlApplicationIsReportedAndNeedsItsLauncher",
     kMain + "Exec=kestrane-qml org.example.app\n" + kSandbox,
     {"--colored"},
     true,
     1,
     "failed\n",
     "\033[1m(INFO)\t\t\033[m[desktop] Application is a QML-only app\n"
     "\033[31m(ERROR)\t\t\033[m[libtalvorapp] Add Requires: libtalvorapp-launcher to the .spec file\n"},
    {"MissingFileIsBrokenAndMissing",
     "",
     {},
     true,
     1,
     "failed\n",
     "(ERROR)\t\t[desktop] Broken desktop file\n(ERROR)\t\t[desktop] Desktop file is missing\n"},
};

class DesktopValidationDriver : public testing::Test {
protected:
    ProcessResult run(std::vector<std::string> options, const std::string &desktop,
                      const std::string &package = "org.example.app")
    {
        // The path is passed on even when no file is written, which is how an empty text tests a
        // missing file.
        const auto file = m_root.path() / "input.desktop";
        if (!desktop.empty())
            m_root.write("input.desktop", desktop);
        options.insert(options.begin(), PKM_VALIDATE_DESKTOP);
        options.push_back(package);
        options.push_back(file.string());
        return Process::run(options);
    }

    // Starts with validation enabled, so tests that don't set the switch themselves get failing
    // verdicts for errors.
    TestSupport::ValidationRoot m_root;
};

// The parameter is added here and not in the base, so the TEST_F tests can use run() without one.
class DesktopValidationDriverCases : public DesktopValidationDriver, public testing::WithParamInterface<DriverCase> {};

TEST_P(DesktopValidationDriverCases, PrintsTheFindingsAndTheVerdict)
{
    const DriverCase &c = GetParam();
    m_root.setDeveloperMode(std::string("[developermode]\nvalidationEnabled=") +
                            (c.validationEnabled ? "true" : "false") + "\n");
    const ProcessResult result = run(c.options, c.desktop);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
}

// Case names become test name suffixes, as in .../ValidFilePasses, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DesktopFiles, DesktopValidationDriverCases, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DesktopValidationDriver, LooksUpTheDBusExecutableUnderTheRoot)
{
    const std::string desktop =
        kMain + "Exec=org.example.app\n" + kSandbox + "ExecDBus=/usr/libexec/org.example.app/service --dbus\n";
    const TestSupport::TempDir extracted("talvor-extracted");
    extracted.write("usr/libexec/org.example.app/service", "x");

    // The absolute ExecDBus path is looked up below --root, here as
    // <extracted>/usr/libexec/org.example.app/service, which exists.
    const ProcessResult inside = run({"--root", extracted.path().string()}, desktop);
    EXPECT_EQ(inside.err, "");
    EXPECT_EQ(inside.exitCode, 0);

    const ProcessResult elsewhere = run({"--root", m_root.path().string()}, desktop);
    EXPECT_EQ(elsewhere.err, "ExecDBus error: No such file or directory\n"
                             "(ERROR)\t\t[kestjail] ExecDBus is incorrect, template rules are equal to Exec section\n");
    EXPECT_EQ(elsewhere.exitCode, 1);
}

TEST_F(DesktopValidationDriver, UnknownProfileBecomesAnInternalError)
{
    // The driver resolves the profile before it looks at the file, so the missing Exec line causes
    // no finding here. Profile names are case-sensitive: "regular" is the default, "Regular" is
    // unknown.
    const ProcessResult result = run({"--profile", "Regular"}, kMain + kSandbox);
    EXPECT_EQ(result.err, "pkm-validate-desktop: Validation stopped by an unexpected error: Unknown profile name: "
                          "Regular (ru.zyl.PKM.Error.Internal)\n");
    EXPECT_EQ(result.exitCode, 2);
}

TEST_F(DesktopValidationDriver, ValidatesTheDesktopFilesOfDebianPackages)
{
    const auto files = TestSupport::systemDesktopFiles();
    if (files.empty())
        GTEST_SKIP() << "no *.desktop files in /usr/share/applications on this machine";
    for (const auto &file : files) {
        // The stem serves as the package name, so foo.desktop is judged as the desktop file of a
        // package foo.
        const auto result = Process::run({PKM_VALIDATE_DESKTOP, file.stem().string(), file.string()});
        // Debian's desktop files have no sandbox group, or do not even parse as one of ours.
        const bool noSandbox =
            result.err.find("[kestjail] X-Application section should be specified") != std::string::npos;
        const bool broken = result.err.find("[desktop] Broken desktop file") != std::string::npos;
        EXPECT_TRUE(noSandbox || broken) << file << "\n" << result.err;
        EXPECT_EQ(result.exitCode, 1) << file << "\n" << result.err;
    }
}

} // namespace
