/*
 * Builds small RPM packages with rpmbuild and runs the package validator over their payload, to
 * show how the checks on the main binary behave on real packages. A test chooses a spec text, the
 * fixture builds and validates it under profile 0, and the test compares the returned outcome: the
 * entries that failed, the printed text, and whether the finishing step failed. A fault can
 * surface while an entry is examined or only at the finish, so the tests look at both.
 */
#include "validator/Config.h"
#include "validator/Profile.h"

#include "support/RpmBuilder.h"
#include "support/TempDir.h"
#include "validator/tests/PackagePayload.h"
#include "validator/tests/ValidationRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

namespace {

const std::string kName = "org.example.app";

// An application whose main binary links a private library kept in its data folder, built and
// packaged by rpmbuild; `linkFlags` decides how the binary finds the library.
std::string executableSpec(const std::string &linkFlags)
{
    // The raw string leaves `\n` for the shell's printf to turn into line breaks. The literal
    // breaks off after `-lprivate ` with a trailing blank, so the flags become separate words on
    // the gcc line. `-rdynamic` puts main() into the dynamic symbol table, where it survives
    // stripping.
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

class ExecutablePackageTest : public testing::Test {
protected:
    TestSupport::PayloadOutcome validate(const std::string &spec)
    {
        return TestSupport::validatePayload(m_builder.build(spec), m_extraction.path(),
                                            Validator::Config(Validator::Profile(0)));
    }

    TestSupport::ValidationRoot m_root;
    TestSupport::RpmBuilder m_builder;
    // Googletest makes a new fixture object for each test, so one test's extracted files cannot
    // leak into another's.
    TestSupport::TempDir m_extraction{"extraction"};
};

TEST_F(ExecutablePackageTest, MainBinaryWithPrivateLibraryThroughOriginSearchPathPasses)
{
    // The spec line runs in a shell, so the single quotes keep `$ORIGIN` from being expanded as a
    // variable. `--disable-new-dtags` makes the linker write DT_RPATH instead of DT_RUNPATH. From
    // /usr/bin the path resolves to /usr/share/org.example.app/lib, where the spec installs the
    // library.
    const auto outcome =
        validate(executableSpec("-Wl,--disable-new-dtags,-rpath,'$ORIGIN/../share/" + kName + "/lib'"));
    EXPECT_THAT(outcome.failedEntries, testing::IsEmpty());
    for (const char *finding : {"[binary]", "[rpath]", "Library is", "Executable ", "Import is"})
        EXPECT_THAT(outcome.printed, Not(HasSubstr(finding)));
}

TEST_F(ExecutablePackageTest, MainBinaryWithPrivateLibraryButNoSearchPathFails)
{
    // `-L.` is enough to link, so the package builds, but the binary carries no search path. No
    // entry fails on its own; the error comes from the finish.
    const auto outcome = validate(executableSpec(""));
    EXPECT_THAT(outcome.failedEntries, testing::IsEmpty());
    EXPECT_THAT(outcome.printed, HasSubstr("(WARNING)\t[rpath] The rpath in binary is empty\n"
                                           "(ERROR)\t\t[rpath] Rpath is missing where it is mandatory\n"));
    EXPECT_TRUE(outcome.finishFailed);
}

TEST_F(ExecutablePackageTest, ShellScriptAsMainBinaryFails)
{
    // The script fails as an entry and does not count as a main binary either, so the finish also
    // reports the binary as missing.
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
