/*
 * Builds real RPM packages, unpacks them and runs the content validator over their files, from the
 * first payload entry to the closing check. A well-formed package sets the baseline without
 * findings. Each defect then changes that package in one respect, which ties the resulting message
 * to the change. A defective package is validated twice, with validation enabled and disabled, and
 * must print the same findings both times while only the first run fails.
 */
#include "validator/Config.h"
#include "validator/ContentValidator.h"
#include "validator/Profile.h"
#include "validator/RpmMeta.h"

#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/Images.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using TestSupport::Process;
using TestSupport::RpmBuilder;
using TestSupport::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string kContentName = "org.example.app";
const std::string kShare = "/usr/share/" + kContentName;

// One payload file of the package under test.
struct PackageFile {
    std::string path;
    std::string content;
    // Octal text that is passed to "install -m", and so becomes the mode recorded in the package.
    std::string mode = "0644";
};

// Size 86, for example, gives /usr/share/icons/hicolor/86x86/apps/org.example.app.png.
std::string contentIconPath(int size)
{
    const std::string edge = std::to_string(size);
    return "/usr/share/icons/hicolor/" + edge + "x" + edge + "/apps/" + kContentName + ".png";
}

// A QML application with everything the content checks look at: its icons, an integrity-daemon
// configuration, a manifest, a managed-configuration parameter file and a data file.
std::vector<PackageFile> wellFormedPackage()
{
    std::vector<PackageFile> files = {
        {"/usr/share/applications/" + kContentName + ".desktop",
         "[Desktop Entry]\nType=Application\nName=Example\nIcon=" + kContentName + "\nExec=kestrane-qml " + kContentName +
             "\nX-Tuvo-Application-Type=kvarda-qt5\n\n[X-Application]\nOrganizationName=org.example\n"
             "ApplicationName=app\nPermissions=\n"},
        {kShare + "/qml/main.qml", "import QtQuick 2.0\nItem {}\n"},
        {kShare + "/data.bin", std::string(8192, 'x')},
        {kShare + "/setguard/settings.xml",
         R"(<configuration><bool key="sync" title="Sync" description="d" configurableBy="Admin"/></configuration>)"},
        {"/etc/seald/config.d/" + kContentName + ".json", R"({"watch": ["file:)" + kShare + R"(/qml/main.qml"]})"},
        {"/manifest.json", R"({"minOSVersion": ["4.0.2", "5.1"], "keepMediaActiveInBackground": true})"},
    };
    // The image gets the dimensions that its path names, since an icon of the wrong resolution is
    // reported like a missing one.
    for (const int size : {86, 108, 128, 172})
        files.push_back({contentIconPath(size), ValidatorTest::pngImage(size, size)});
    return files;
}

// Sources are named by their position in the list: the third file, data.bin, is installed from
// file-2. The same list in the same order must therefore be used to add the sources. The -D option
// creates the parent directories, and the %dir entry makes the package own its data directory, so
// at least one file has to be installed below it.
std::string rpmSpec(const std::vector<PackageFile> &files)
{
    std::string install;
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
        install += "install -D -m " + files[i].mode + " %{_sourcedir}/file-" + std::to_string(i) + " %{buildroot}" +
                   files[i].path + "\n";
        list += files[i].path + "\n";
    }
    return "Name: " + kContentName +
           "\nVersion: 1.0\nRelease: 1\nSummary: Example\nLicense: MIT\nBuildArch: noarch\n"
           "Requires: libtalvorapp-launcher\n"
           "%description\nExample\n%install\n" +
           install + "%files\n%dir " + kShare + "\n" + list;
}

// The findings without INFO lines (a QML-only application always gets one from the desktop checks).
std::string withoutInfo(const std::string &log)
{
    std::istringstream lines(log);
    std::string kept;
    // getline removes the line end, so it is added again to keep the result comparable with the
    // expected messages.
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("(INFO)"))
            kept += line + "\n";
    return kept;
}

// Where the run stopped and what it printed.
struct RunResult {
    bool failed = false;
    // Holds the package path of the refused file. When no file was refused it is "finish", whether
    // the closing check then failed or passed.
    std::string failedAt;
    std::string log;
};

class PackageContent : public testing::Test {
protected:
    // Adds the contents under the names that rpmSpec refers to, which is why both take the same
    // list.
    fs::path build(const std::vector<PackageFile> &files)
    {
        for (size_t i = 0; i < files.size(); ++i)
            m_builder.addSource("file-" + std::to_string(i), files[i].content);
        return m_builder.build(rpmSpec(files));
    }

    // Writes the developer mode setting into the scratch root. It has to be called before
    // validate, which creates its Config anew on each run.
    void setValidationEnabled(bool enabled) const
    {
        m_root.setDeveloperMode(std::string("[developermode]\nvalidationEnabled=") + (enabled ? "true" : "false") +
                                "\n");
    }

    // Extracts the payload as the package model does and offers every directory and regular file in
    // payload order, stopping at the first failed verdict.
    RunResult validate(const fs::path &rpm) const
    {
        // Each run unpacks into its own directory, so a second run on the same package does not
        // see files of the first.
        TempDir extracted("extracted");
        extract(rpm, extracted.path());
        const Validator::RpmMeta meta(rpm.string());
        Validator::ContentValidator run(Validator::Config(Validator::Profile(0)), meta);
        // The validator has to know the extraction directory before the first file is offered.
        run.setRootPath(extracted.path().string());
        RunResult result;
        // The assignments inside the lambda replace the whole result and leave its log empty. The
        // log is filled in afterwards, when the capture has ended and returned the text.
        result.log = ValidatorTest::loggedMessages(TestSupport::capturedStderr([&] {
            for (const Validator::FileInfo &file : meta.files()) {
                const auto type = file.mode & S_IFMT;
                // Symbolic links and special files are not offered to the content checks.
                if (type != S_IFDIR && type != S_IFREG)
                    continue;
                // relative_path drops the leading slash. Joining the directory with an absolute
                // path would discard the directory, and /manifest.json would then be looked up on
                // the host.
                if (run.validateFile(file.path, (extracted.path() / fs::path(file.path).relative_path()).string())) {
                    result = {true, file.path, {}};
                    return;
                }
            }
            // Reached when no file was refused. Defects that no single file shows, such as an
            // absent icon, can only appear here.
            result = {run.finish(), "finish", {}};
        }));
        return result;
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return. The archive reaches
    // cpio through its standard input, and cpio unpacks relative to its working directory, which
    // is why that is set to the target.
    static void extract(const fs::path &rpm, const fs::path &directory)
    {
        const auto archive = Process::run({"rpm2cpio", rpm.string()});
        ASSERT_EQ(archive.exitCode, 0) << archive.err;
        TestSupport::ProcessOptions options;
        options.input = archive.out;
        options.workingDirectory = directory.string();
        const auto extracted = Process::run({"cpio", "-idm", "--quiet"}, options);
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    }

    TestSupport::ValidationRoot m_root;
    TempDir m_schemas{"schemas"};
    // Must stay below m_schemas, whose path it uses: members are initialised in order of
    // declaration. Destruction runs in reverse, so the variable's guard goes before the directory
    // does.
    TestSupport::ScopedEnv m_schemasDirectory{"CFGFILE_VALIDATOR_SCHEMAS_DIR", m_schemas.path().string()};
    RpmBuilder m_builder;
};

// The defect tests rely on this result. If the unchanged package had findings of its own, their
// expected logs would no longer describe a single defect.
TEST_F(PackageContent, WellFormedPackagePasses)
{
    const RunResult result = validate(build(wellFormedPackage()));
    EXPECT_FALSE(result.failed) << result.failedAt;
    EXPECT_EQ(withoutInfo(result.log), "");
}

// One defect in an otherwise well-formed package.
struct Defect {
    const char *name;
    // Changes the file list before the package is built, so the defect goes through the RPM like
    // ordinary content.
    std::function<void(std::vector<PackageFile> &)> apply;
    // Either the package path at which the run must stop or "finish" for the closing check.
    std::string failedAt;
    // The complete expected log apart from INFO lines, so further findings fail the test.
    std::string message;
};

void PrintTo(const Defect &d, std::ostream *os)
{
    *os << d.name;
}

// The path must be in the list, because the search result is dereferenced without a check. The
// reference becomes invalid when the vector grows, so use it before adding files.
PackageFile &fileAt(std::vector<PackageFile> &files, const std::string &path)
{
    return *std::find_if(files.begin(), files.end(), [&](const PackageFile &file) { return file.path == path; });
}

// In HomePathAcrossTheFirstRead the path starts at offset 4090. Its "/home/" fills bytes 4090 to
// 4095 and "defaultuser" starts at 4096, so a search that looked at blocks of 4096 bytes one by
// one would miss it.
const Defect kDefects[] = {
    {"MissingLargestIcon",
     [](auto &files) { std::erase_if(files, [](const PackageFile &file) { return file.path == contentIconPath(172); }); },
     "finish", "(ERROR)\t\t[" + contentIconPath(172) + "] Icon not found or file resolution is incorrect\n"},
    {"HomePathAcrossTheFirstRead",
     [](auto &files) { fileAt(files, kShare + "/data.bin").content = std::string(4090, 'x') + "/home/defaultuser/x"; },
     kShare + "/data.bin", "(ERROR)\t\t[" + kShare + "/data.bin] Hardcoded path found\n"},
    {"WatchedFileNotInPackage",
     [](auto &files) {
         // The second watched path names a program under /usr/bin that this package does not
         // install; the first one is still valid.
         fileAt(files, "/etc/seald/config.d/" + kContentName + ".json").content =
             R"({"watch": ["file:)" + kShare + R"(/qml/main.qml", "elf:/usr/bin/)" + kContentName + R"("]})";
     },
     "/etc/seald/config.d/" + kContentName + ".json",
     "(ERROR)\t\t[seald] seald configuration file mismatching package content\n"},
    {"IncompatibleOsVersion",
     [](auto &files) { fileAt(files, "/manifest.json").content = R"({"minOSVersion": "5.2"})"; }, "/manifest.json",
     "(ERROR)\t\t[manifest] package minOSVersion incompatible with this OS version\n"},
    {"FileInForbiddenLocation",
     [](auto &files) {
         files.push_back({"/etc/" + kContentName + ".conf", "x=1\n"});
     },
     "/etc/" + kContentName + ".conf", "(ERROR)\t\t[/etc/" + kContentName + ".conf] Installation not allowed in this location\n"},
    {"ScriptAsHelperProgram",
     [](auto &files) {
         // Mode 0755 makes the script an executable file. The validator gives two messages for it,
         // so the verdict on a file does not end with its first finding.
         files.push_back({"/usr/libexec/" + kContentName + "/helper", "#!/bin/sh\nexit 0\n", "0755"});
     },
     "/usr/libexec/" + kContentName + "/helper",
     "(ERROR)\t\t[/usr/libexec/" + kContentName + "/helper] Executable has a wrong format or encoding\n(ERROR)\t\t[/usr/libexec/" +
         kContentName + "/helper] Installation not allowed in this location: bad executable format\n"},
    {"RejectedParameterFile",
     [](auto &files) { fileAt(files, kShare + "/setguard/settings.xml").content = "<configuration><bool/>"; },
     kShare + "/setguard/settings.xml",
     "(ERROR)\t\t[" + kShare +
         "/setguard/settings.xml] Configuration parameter file for managed configuration is "
         "invalid\n"},
};

// PackageContent is a plain fixture, so the parameter comes in through WithParamInterface. That
// lets the test of the well-formed package use the same base without a parameter.
class PackageWithOneDefect : public PackageContent, public testing::WithParamInterface<Defect> {};

TEST_P(PackageWithOneDefect, FailsWithItsMessageUnlessValidationIsDisabled)
{
    std::vector<PackageFile> files = wellFormedPackage();
    GetParam().apply(files);
    // One build serves both runs, which leaves the developer mode setting as the only difference
    // between them.
    const fs::path rpm = build(files);

    const RunResult enabled = validate(rpm);
    EXPECT_TRUE(enabled.failed);
    EXPECT_EQ(enabled.failedAt, GetParam().failedAt);
    EXPECT_EQ(withoutInfo(enabled.log), GetParam().message);

    setValidationEnabled(false);
    const RunResult disabled = validate(rpm);
    // This run goes past the defective file to the closing check. Its log must still equal the
    // same message, so the defect may not cause further findings in later files.
    EXPECT_FALSE(disabled.failed) << disabled.failedAt;
    EXPECT_EQ(withoutInfo(disabled.log), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Defects, PackageWithOneDefect, testing::ValuesIn(kDefects),
                         [](const testing::TestParamInfo<Defect> &info) { return std::string(info.param.name); });

} // namespace
