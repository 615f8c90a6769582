/*
 * Builds small RPM packages from spec text, runs the header driver on them as a separate process
 * and checks the findings, the verdict and the exit status. A case supplies only the spec parts it
 * is about; rpmSpec() completes them, the builder makes the package, and its path becomes the
 * driver's operand. The developer-mode file in the scratch root must be written before the driver
 * starts. Two further tests cover steps that throw, where the driver exits with 2.
 */
#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::Process;
using TestSupport::ProcessResult;
using TestSupport::RpmBuilder;

namespace {

// Extra tags in header land right before %description and must end with a newline, or that section
// marker would run into the last tag. A caller that passes its own body must include %files in it,
// because rpm builds no binary package from a spec without that section.
std::string rpmSpec(const std::string &name, const std::string &header, const std::string &body = "%files\n")
{
    return "Name: " + name + "\nVersion: 1\nRelease: 1\nSummary: s\nLicense: MIT\nBuildArch: noarch\n" + header +
           "%description\ns\n" + body;
}

// Every kind of payload entry that the file-list rules judge: a program, a link out of the
// package and one into it, a FIFO, a device node, an empty directory and a file of another owner.
const std::string kFilesBody = R"(%install
d=%{buildroot}/usr/share/org.example.files
mkdir -p %{buildroot}/usr/bin $d/empty
printf '#!/bin/sh\n' > %{buildroot}/usr/bin/org.example.files
ln -s ../share/x/cli %{buildroot}/usr/bin/org.example.files-cli
ln -s ../../bin/org.example.files $d/run
mkfifo $d/fifo
printf 'x' > $d/data
%files
%attr(0755, root, root) /usr/bin/org.example.files
/usr/bin/org.example.files-cli
%dir /usr/share/org.example.files
%dir /usr/share/org.example.files/empty
/usr/share/org.example.files/run
/usr/share/org.example.files/fifo
%attr(0644, nobody, users) /usr/share/org.example.files/data
%dev(c, 1, 3) %attr(0666, root, root) /dev/org.example.null
)";

struct HeaderDriverCase {
    const char *name;
    std::string specText;
    // Placed before the package path. --profile and --subgroup exclude each other: giving both
    // yields the usage text and status 2.
    std::vector<std::string> options;
    bool validationEnabled;
    int exitCode;
    std::string out;
    std::string err;
};

void PrintTo(const HeaderDriverCase &c, std::ostream *os)
{
    *os << c.name;
}

// Severity decides the verdict, not the presence of output: vendor orvin gives a WARNING and
// passes, Orvin gives an ERROR and fails. The CRITICAL scriptlet finding fails even with
// validation disabled. Under subgroup 4, a package without mdm-client gets one error for the
// absent Provides, one for the absent Conflicts and one for the foreign Conflicts. In the payload
// case the findings follow path order, except that the warning about "empty" comes last, although
// it sorts before "fifo".
const HeaderDriverCase kHeaderCases[] = {
    {"PostScriptletFailsWithValidationDisabled",
     rpmSpec("org.example.post", "", "%post\ntrue\n%files\n"),
     {},
     false,
     1,
     "failed\n",
     "(CRITICAL)\t[scripts] Script sections are not allowed in RPM\n"},
    {"PosttransInterpreterAloneFails",
     rpmSpec("org.example.posttrans", "", "%posttrans -p /bin/true\n%files\n"),
     {},
     true,
     1,
     "failed\n",
     "(CRITICAL)\t[scripts] Script sections are not allowed in RPM\n"},
    {"LowerCaseVendorPassesWithWarning",
     rpmSpec("org.example.vendor", "Vendor: orvin\n"),
     {},
     true,
     0,
     "passed\n",
     "(WARNING)\t[vendor] Vendor is set to orvin, this is not recommended\n"},
    {"ColouredWarning",
     rpmSpec("org.example.vendor", "Vendor: orvin\n"),
     {"--colored"},
     true,
     0,
     "passed\n",
     "\033[33m(WARNING)\t\033[m[vendor] Vendor is set to orvin, this is not recommended\n"},
    {"OtherCaseVendorFails",
     rpmSpec("org.example.vendor", "Vendor: Orvin\n"),
     {},
     true,
     1,
     "failed\n",
     "(ERROR)\t\t[vendor] Vendor is set to Orvin. Setting a vendor in RPM is not allowed\n"},
    {"MdmPackageWithoutExclusiveCapability",
     rpmSpec("org.example.mdm", "Conflicts: org.example.other\n"),
     {"--subgroup", "4"},
     true,
     1,
     "failed\n",
     "(ERROR)\t\t[mdm-client] Provides: mdm-client must be specified in RPM\n"
     "(ERROR)\t\t[mdm-client] Conflicts: mdm-client must be specified in RPM\n"
     "(ERROR)\t\t[org.example.other] Conflicts: org.example.other is not allowed in RPM\n"},
    {"MdmPackageProvidingAndConflictingWithExclusiveCapability",
     rpmSpec("org.example.mdm", "Provides: mdm-client\nConflicts: mdm-client\n"),
     {"--subgroup", "4"},
     true,
     0,
     "passed\n",
     ""},
    {"SpecialFilesLinksAndEmptyDirectories",
     rpmSpec("org.example.files", "", kFilesBody),
     {},
     true,
     1,
     "failed\n",
     "(ERROR)\t\t[/dev/org.example.null] Failed to read file attributes\n"
     "(INFO)\t\t[/usr/bin/org.example.files-cli] Beware that symbolic links are only allowed for exclusive paths\n"
     "(ERROR)\t\t[/usr/bin/org.example.files-cli] Symbolic link is targeting to not allowed path for it: "
     "share/x/cli\n"
     "(ERROR)\t\t[/usr/share/org.example.files/data] User owner should be root\n"
     "(ERROR)\t\t[/usr/share/org.example.files/data] Group owner should be root\n"
     "(ERROR)\t\t[/usr/share/org.example.files/fifo] Failed to read file attributes\n"
     "(INFO)\t\t[/usr/share/org.example.files/run] Beware that symbolic links are only allowed for exclusive "
     "paths\n"
     "(WARNING)\t[/usr/share/org.example.files/empty] Empty directory (can be omitted during package "
     "installation)\n"},
};

// TEST_F tests may share this parameterized fixture as long as they don't call GetParam(), which
// aborts outside a TEST_P.
class HeaderValidationDriver : public testing::TestWithParam<HeaderDriverCase> {
protected:
    // Takes the arguments by value so that the program can be put in front; the caller adds the
    // package path itself.
    static ProcessResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), PKM_VALIDATE_HEADER);
        return Process::run(args);
    }

    TestSupport::ValidationRoot m_root;
    RpmBuilder m_builder;
};

TEST_P(HeaderValidationDriver, PrintsTheFindingsAndTheVerdict)
{
    const HeaderDriverCase &c = GetParam();
    // Overwrites the enabled setting from the ValidationRoot constructor, so each case runs with
    // its own switch.
    m_root.setDeveloperMode(std::string("[developermode]\nvalidationEnabled=") +
                            (c.validationEnabled ? "true" : "false") + "\n");
    // A copy, since the parameter is const; for subgroup 4 the driver then gets --subgroup, 4 and
    // the package path.
    auto args = c.options;
    args.push_back(m_builder.build(c.specText));

    const ProcessResult result = run(args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Packages, HeaderValidationDriver, testing::ValuesIn(kHeaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HeaderValidationDriver, UnknownProfileNameBecomesAnInternalError)
{
    // A real package is needed here: the driver reads the package before it resolves the profile,
    // so a missing file would end in FileNotFound and the profile name would not be reached.
    const auto package = m_builder.build(rpmSpec("org.example.app", ""));

    const ProcessResult result = run({"--profile", "Regular", package});
    EXPECT_EQ(result.err, "pkm-validate-header: Validation stopped by an unexpected error: Unknown profile name: "
                          "Regular (ru.zyl.PKM.Error.Internal)\n");
    // Standard output holds just the logged error and no verdict, because the exception leaves the
    // validation step before "passed" or "failed" is printed.
    EXPECT_EQ(result.out, "[E] Validation stopped by an unexpected error: Unknown profile name: Regular\n");
    EXPECT_EQ(result.exitCode, 2);
}

TEST_F(HeaderValidationDriver, MissingPackageKeepsItsOwnError)
{
    // Nothing creates missing.rpm in the scratch root, so opening it fails. The error keeps its
    // FileNotFound code, unlike the unknown profile name, which is reported as Internal; both end
    // in status 2.
    const ProcessResult result = run({(m_root.path() / "missing.rpm").string()});
    EXPECT_EQ(result.err, "pkm-validate-header: Couldn't open rpm package (ru.zyl.PKM.Error.FileNotFound)\n");
    EXPECT_EQ(result.exitCode, 2);
}

} // namespace
