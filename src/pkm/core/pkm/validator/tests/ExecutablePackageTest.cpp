#include "validator/ContentValidator.h"

#include "common/RpmExtractFileIterator.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using Common::Rpm::EntryType;
using Common::Rpm::ExtractFileIterator;
using testing::HasSubstr;
using testing::Not;
using TestSupport::capturedStderr;
namespace fs = std::filesystem;

namespace {

const std::string kName = "org.example.app";

// An application whose main binary links a private library kept in its data folder, built and
// packaged by rpmbuild; `linkFlags` decides how the binary finds the library.
std::string applicationSpec(const std::string &linkFlags)
{
    return R"(
Name: org.example.app
Version: 1.0
Release: 1
Summary: App
License: MIT
%description
App
%build
printf 'int private_answer(void) { return 42; }\n' > private.c
printf 'int private_answer(void);\nint main(int argc, char **argv) { (void)argv; return private_answer() + argc; }\n' > main.c
gcc -O2 -shared -fPIC -Wl,-soname,libprivate.so private.c -o libprivate.so
gcc -O2 -rdynamic main.c -L. -lprivate )" +
           linkFlags + R"( -o app
%install
mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/org.example.app/lib %{buildroot}/usr/share/org.example.app/qml
install -m 0755 app %{buildroot}/usr/bin/org.example.app
install -m 0755 libprivate.so %{buildroot}/usr/share/org.example.app/lib/libprivate.so
printf 'import QtQuick 2.6\nimport "components"\nItem {\n}\n' > %{buildroot}/usr/share/org.example.app/qml/main.qml
mkdir -p %{buildroot}/usr/share/org.example.app/qml/components
%files
/usr/bin/org.example.app
/usr/share/org.example.app
)";
}

const char *const kScriptSpec = R"(
Name: org.example.app
Version: 1.0
Release: 1
Summary: App
License: MIT
BuildArch: noarch
%description
App
%install
mkdir -p %{buildroot}/usr/bin
printf '#!/bin/sh\necho hello\n' > %{buildroot}/usr/bin/org.example.app
chmod 0755 %{buildroot}/usr/bin/org.example.app
%files
/usr/bin/org.example.app
)";

// What the package model does with a package file: every directory and regular file of the
// payload is written under the extraction folder and handed to the run at once.
struct Outcome {
    std::vector<std::string> failedEntries;
    std::string printed;
    bool finishFailed = false;
};

Outcome validatePackage(const fs::path &package, const fs::path &extraction)
{
    const Validator::Config config{Validator::Profile(0)};
    Validator::ContentValidator run(config, Validator::RpmMeta(package.string()));
    run.setRootPath(extraction.string());
    run.setMappings({});
    Outcome outcome;
    outcome.printed = capturedStderr([&] {
        ExtractFileIterator(package).forEach([&](const ExtractFileIterator::Entry &entry) {
            const fs::path local = extraction / entry.path.relative_path();
            if (entry.type == EntryType::Directory) {
                fs::create_directories(local);
            } else if (entry.type == EntryType::File) {
                fs::create_directories(local.parent_path());
                entry.writeContentTo(local);
                fs::permissions(local, fs::perms(entry.permissions));
            } else {
                return false;
            }
            if (run.validateFile(entry.path.string(), local.string()))
                outcome.failedEntries.push_back(entry.path.string());
            return false;
        });
        outcome.finishFailed = run.finish();
    });
    return outcome;
}

class ExecutablePackageTest : public testing::Test {
protected:
    Outcome validate(const std::string &spec) { return validatePackage(m_builder.build(spec), m_extraction.path()); }

    TestSupport::ValidationRoot m_root;
    TestSupport::RpmBuilder m_builder;
    TestSupport::TempDir m_extraction{"extraction"};
};

TEST_F(ExecutablePackageTest, MainBinaryWithPrivateLibraryThroughOriginSearchPathPasses)
{
    const auto outcome =
        validate(applicationSpec("-Wl,--disable-new-dtags,-rpath,'$ORIGIN/../share/" + kName + "/lib'"));
    EXPECT_THAT(outcome.failedEntries, testing::IsEmpty());
    for (const char *finding : {"[binary]", "[rpath]", "Library is", "Executable ", "Import is"})
        EXPECT_THAT(outcome.printed, Not(HasSubstr(finding)));
}

TEST_F(ExecutablePackageTest, MainBinaryWithPrivateLibraryButNoSearchPathFails)
{
    const auto outcome = validate(applicationSpec(""));
    EXPECT_THAT(outcome.failedEntries, testing::IsEmpty());
    EXPECT_THAT(outcome.printed, HasSubstr("(WARNING)\t[rpath] The rpath in binary is empty\n"
                                           "(ERROR)\t\t[rpath] Rpath is missing where it is mandatory\n"));
    EXPECT_TRUE(outcome.finishFailed);
}

TEST_F(ExecutablePackageTest, ShellScriptAsMainBinaryFails)
{
    const auto outcome = validate(kScriptSpec);
    EXPECT_EQ(outcome.failedEntries, std::vector<std::string>{"/usr/bin/" + kName});
    EXPECT_THAT(outcome.printed,
                HasSubstr("(ERROR)\t\t[/usr/bin/" + kName + "] Executable has a wrong format or encoding\n"));
    EXPECT_THAT(outcome.printed, HasSubstr("(ERROR)\t\t[binary] Main binary must exist, but it is not found\n"
                                           "(ERROR)\t\t[binary] Main binary must be an executable\n"
                                           "(WARNING)\t[rpath] The rpath in binary is empty\n"));
    EXPECT_TRUE(outcome.finishFailed);
}

} // namespace
