/*
 * Compares the facts read from an RPM package with what rpm itself reports for the same file. Most
 * packages are built on the spot from spec texts, so the tests need a working rpm build
 * environment, and the larger spec also needs a C compiler. One rich package is shared by the
 * fixture tests for header, file list and requirements; the remaining tests build small packages
 * for a single rule. Facts made without a package, and files that are not packages, are covered as
 * well.
 */
#include "validator/RpmMeta.h"
#include "validator/Config.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/RpmQuery.h"
#include "support/RpmBuilder.h"
#include "support/TempDir.h"
#include "validator/tests/ValidationRoot.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

using TestSupport::RpmBuilder;
using TestSupport::rpmQuery;
using Validator::FileInfo;
using Validator::RpmMeta;

namespace {

// Owners and modes, a setuid binary with automatic library dependencies, an empty directory, a
// symbolic link, a FIFO, a device node, manual dependencies of every kind and a scriptlet whose
// interpreter has arguments.
const char *const kAppSpec = R"(
Name: org.example.app
Version: 1.0
Release: 2
Summary: App
License: MIT
Vendor: orvin
Requires: qt5-qtsvg >= 5.6
Requires: libfoo.so.1()(64bit)
Requires: libbar.so.2(64bit)(64bit)
Requires: libQt5Core.so.5(Qt_5)(64bit)
Requires: /usr/bin/python3
Provides: org.example.app.viewer
Provides: mimehandler(image/png)
Conflicts: mdm-client
Obsoletes: org.example.old
%description
App
%build
printf '#include <stdio.h>\nint main(void){puts("hi");return 0;}\n' > hello.c
gcc -O2 -o hello hello.c
%install
d=%{buildroot}/usr/share/org.example.app
mkdir -p %{buildroot}/usr/bin $d/empty
install -m 0755 hello %{buildroot}/usr/bin/org.example.app
ln -s ../../bin/org.example.app $d/run
mkfifo $d/fifo
printf 'x' > $d/data
%post -p "/bin/sh -e"
true
%files
%attr(4755, daemon, bin) /usr/bin/org.example.app
%dir %attr(0775, root, users) /usr/share/org.example.app
%dir /usr/share/org.example.app/empty
/usr/share/org.example.app/run
/usr/share/org.example.app/fifo
%attr(0666, nobody, -) /usr/share/org.example.app/data
%dev(c, 1, 3) %attr(0666, root, root) /dev/org.example.null
)";

// Gives a package without files, where the scriptlet text is the only thing that varies. The line
// feed before %files ends a scriptlet body that lacks its own, and an empty argument leaves a
// valid spec.
std::string scriptletSpec(const std::string &scriptlets)
{
    return R"(
Name: org.example.scripts
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
%description
s
)" + scriptlets +
           "\n%files\n";
}

bool metaContains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The package is built once for the whole suite and only read by the tests, so they do not depend
// on their order. The root is a plain member and is made anew for each test, after the shared
// package was built.
class RpmMetaOfPackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_builder = std::make_unique<RpmBuilder>();
        s_package = s_builder->build(kAppSpec);
    }
    static void TearDownTestSuite() { s_builder.reset(); }

    TestSupport::ValidationRoot m_root;
    static inline std::unique_ptr<RpmBuilder> s_builder;
    static inline std::filesystem::path s_package;
};

TEST_F(RpmMetaOfPackage, HeaderFactsAgreeWithRpm)
{
    const RpmMeta meta(s_package);
    // Each header field is printed on its own line, so the answer must have five lines before any
    // is indexed.
    const auto oracle = rpmQuery(s_package, "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{VENDOR}\n%{ARCH}\n");
    ASSERT_EQ(oracle.size(), 5u);
    EXPECT_EQ(meta.name(), oracle[0]);
    EXPECT_EQ(meta.version(), oracle[1]);
    EXPECT_EQ(meta.release(), oracle[2]);
    // The vendor is also held against the value in the spec, so the test does not rest on the
    // query alone.
    EXPECT_EQ(meta.vendor(), "orvin");
    EXPECT_EQ(meta.vendor(), oracle[3]);
    EXPECT_EQ(meta.arch(), oracle[4]);
    // The %post section of the spec is what makes this true.
    EXPECT_TRUE(meta.hasScripts());
    // The square brackets make rpm repeat the format for each element of the array, giving a line
    // per name. Provides are expected unfiltered, including those that rpm adds by itself.
    EXPECT_EQ(meta.provides(), rpmQuery(s_package, "[%{PROVIDENAME}\n]"));
    EXPECT_TRUE(metaContains(meta.provides(), "mimehandler(image/png)"));
    EXPECT_EQ(meta.conflicts(), std::vector<std::string>{"mdm-client"});
    EXPECT_EQ(meta.obsoletes(), std::vector<std::string>{"org.example.old"});
}

TEST_F(RpmMetaOfPackage, FileListAgreesWithRpmIncludingSpecialFiles)
{
    const RpmMeta meta(s_package);
    // The tags are parallel arrays that rpm walks together, so a line holds all facts of one file.
    const auto oracle =
        rpmQuery(s_package, "[%{FILENAMES}\t%{FILEMODES}\t%{FILEUSERNAME}\t%{FILEGROUPNAME}\t%{FILELINKTOS}\n]");
    // Stops the test here if the counts differ, because the loop uses one index for both lists.
    ASSERT_EQ(meta.files().size(), oracle.size());
    for (size_t i = 0; i < oracle.size(); ++i) {
        const FileInfo &file = meta.files()[i];
        // Both sides give the mode as a decimal number with the file type included: 0104755
        // appears as 35309.
        EXPECT_EQ(file.path + "\t" + std::to_string(file.mode) + "\t" + file.user + "\t" + file.group + "\t" +
                      file.linkTarget,
                  oracle[i]);
        EXPECT_EQ(meta.paths()[i], file.path);
    }
    EXPECT_EQ(meta.paths(), rpmQuery(s_package, "[%{FILENAMES}\n]"));

    // Spot checks of what the file-attribute rules look at.
    const auto find = [&](const std::string &path) {
        // The result of the search is dereferenced directly, so the path asked for must be one
        // that the spec packages.
        return *std::find_if(meta.files().begin(), meta.files().end(),
                             [&](const FileInfo &file) { return file.path == path; });
    };
    const auto binary = find("/usr/bin/org.example.app");
    // The value is made of 0100000 for a regular file, 04000 for setuid and 0755 for the
    // permissions.
    EXPECT_EQ(binary.mode, 0104755);
    EXPECT_EQ(binary.user, "daemon");
    EXPECT_EQ(binary.group, "bin");
    EXPECT_EQ(find("/usr/share/org.example.app").mode, 040775);
    // The link target stays relative, as it was written by ln, and is not resolved.
    EXPECT_EQ(find("/usr/share/org.example.app/run").linkTarget, "../../bin/org.example.app");
    // The mask 0170000 leaves only the file type: 010000 is a FIFO and 020000, below, a character
    // device.
    EXPECT_EQ(find("/usr/share/org.example.app/fifo").mode & 0170000, 010000);
    EXPECT_EQ(find("/dev/org.example.null").mode & 0170000, 020000);
    EXPECT_EQ(find("/usr/share/org.example.app/data").user, "nobody");
}

TEST_F(RpmMetaOfPackage, RequiresKeepWhatAPackageMayUseAndDropTheRest)
{
    const RpmMeta meta(s_package);
    // This is the unfiltered list from rpm, used to show that the names to be dropped really were
    // in the package; without that, their absence below would prove nothing.
    const auto raw = rpmQuery(s_package, "[%{REQUIRENAME}\n]");
    // The raw list holds what the filter must drop.
    EXPECT_TRUE(metaContains(raw, "rtld(GNU_HASH)"));
    // Comes from the interpreter of the %post scriptlet, not from a Requires line.
    EXPECT_TRUE(metaContains(raw, "/bin/sh"));
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](const std::string &n) { return n.starts_with("rpmlib("); }));

    const auto &requirements = meta.requirements();
    // Shows how names are shortened: "libfoo.so.1()(64bit)" loses both its marker and the empty
    // parentheses, "libbar.so.2(64bit)(64bit)" loses the marker twice, and
    // "libQt5Core.so.5(Qt_5)(64bit)" keeps its symbol version. The version condition on qt5-qtsvg
    // is not part of the name.
    for (const char *kept : {"qt5-qtsvg", "libfoo.so.1", "libbar.so.2", "libQt5Core.so.5(Qt_5)", "libc.so.6"})
        EXPECT_TRUE(metaContains(requirements, kept)) << kept;
    for (const auto &name : requirements) {
        EXPECT_EQ(name.find("rpmlib"), std::string::npos) << name;
        EXPECT_EQ(name.find("rtld"), std::string::npos) << name;
        // Drops every path, the /usr/bin/python3 that the spec asks for as well as the
        // interpreter.
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_FALSE(name.ends_with("(64bit)")) << name;
        EXPECT_FALSE(name.ends_with("()")) << name;
    }
    // The automatic requirement on a versioned glibc symbol stays, without its (64bit) marker.
    EXPECT_TRUE(std::any_of(requirements.begin(), requirements.end(),
                            [](const std::string &n) { return n.starts_with("libc.so.6(GLIBC_2."); }));
    // Equal counts show that nothing beyond the three kinds was lost and that names were not
    // merged, even where shortening makes them alike.
    EXPECT_EQ(requirements.size(), std::count_if(raw.begin(), raw.end(), [](const std::string &n) {
                  return n.find("rpmlib") == std::string::npos && n.find("rtld") == std::string::npos &&
                         n.find('/') == std::string::npos;
              }));
}

TEST(RpmMeta, AnyScriptletTagMeansScripts)
{
    TestSupport::ValidationRoot root;
    RpmBuilder builder;
    struct Case {
        const char *scriptlets;
        bool hasScripts;
        // Names the header tag that the scriptlet must produce, or is null when there is none to
        // look for.
        const char *presentTag;
    } cases[] = {
        {"", false, nullptr},
        {"%pre\ntrue\n", true, "PREIN"},
        {"%postun -p \"/bin/sh -e\"\ntrue\n", true, "POSTUNPROG"},
        {"%pretrans -p <lua>\nprint(1)\n", true, "PRETRANS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scriptlets);
        const auto package = builder.build(scriptletSpec(c.scriptlets));
        const RpmMeta meta(package);
        EXPECT_EQ(meta.hasScripts(), c.hasScripts);
        // The spec has an empty %files section, so both lists must be empty together.
        EXPECT_TRUE(meta.files().empty());
        EXPECT_TRUE(meta.paths().empty());
        // The spec sets no vendor, and a missing tag is read as an empty string.
        EXPECT_EQ(meta.vendor(), "");
        if (c.presentTag) {
            const std::string tag = c.presentTag;
            // The format prints one word or the other depending on whether the tag exists. This
            // confirms that rpm stored the tag the case is about, so a true result cannot come
            // from a different one. If the query gives no line, at throws.
            EXPECT_EQ(rpmQuery(package, "%|" + tag + "?{present}:{absent}|\n").at(0), "present");
        }
    }
}

TEST(RpmMeta, PostTransactionInterpreterAloneCounts)
{
    TestSupport::ValidationRoot root;
    RpmBuilder builder;
    const auto package = builder.build(scriptletSpec("%posttrans -p /bin/true\n"));
    // Only tag 1154 is present: no body and no other scriptlet.
    EXPECT_EQ(rpmQuery(package, "%{POSTTRANS}|%{POSTTRANSPROG}\n").at(0), "(none)|/bin/true");
    EXPECT_TRUE(RpmMeta(package).hasScripts());
}

TEST(RpmMeta, UnreadablePackageEndsTheConstruction)
{
    TestSupport::ValidationRoot root;
    TestSupport::TempDir dir("bad");
    // The two failures have different codes: a path that cannot be opened gives FileNotFound,
    // while a file that opens but holds no package gives BadPackageFileFormat. The constructor
    // throws in both cases, so no half-filled object exists.
    TestSupport::expectError([&] { RpmMeta{(dir / "missing.rpm").string()}; }, Common::ErrorCode::FileNotFound,
                             "Couldn't open rpm package");
    const auto text = dir.write("text.rpm", "not a package\n");
    TestSupport::expectError([&] { RpmMeta{text.string()}; }, Common::ErrorCode::BadPackageFileFormat,
                             "Couldn't read rpm package");
}

TEST(RpmMeta, WebApplicationFactsHaveNoHeaderParts)
{
    const std::vector<FileInfo> files{{040755, "/usr/share/app", "", "root", "root"},
                                      {0100644, "/usr/share/app/index.html", "", "root", "root"}};
    // This constructor takes name, architecture and file facts from the caller and opens no
    // package. The header fields it is not given stay empty and the scripts answer is false.
    const RpmMeta meta("org.example.web", "noarch", {"/usr/share/app", "/usr/share/app/index.html"}, files);
    EXPECT_EQ(meta.name(), "org.example.web");
    EXPECT_EQ(meta.arch(), "noarch");
    EXPECT_EQ(meta.paths().size(), 2u);
    EXPECT_EQ(meta.files()[1].path, "/usr/share/app/index.html");
    EXPECT_EQ(meta.vendor(), "");
    EXPECT_EQ(meta.version(), "");
    EXPECT_FALSE(meta.hasScripts());
    EXPECT_TRUE(meta.requirements().empty() && meta.provides().empty() && meta.conflicts().empty() &&
                meta.obsoletes().empty());
}

TEST(RpmMeta, OverlongDependencyIsReadWholeAndRefused)
{
    TestSupport::ValidationRoot root;
    RpmBuilder builder;
    // The name is 204,817 bytes long: 16 before the digits, 204,800 digits and the closing
    // parenthesis. It begins like an ordinary glibc requirement, so only its later part can make
    // it fail.
    const std::string overlong = "libc.so.6(GLIBC_" + std::string(200 * 1024, '2') + ")";
    const auto package = builder.build(R"(
Name: org.example.overlong
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
Requires: )" + overlong + R"(
%description
s
%files
)");
    const RpmMeta meta(package);
    // Must hold before the refusals below mean anything: the name arrives uncut, where a shortened
    // one might be judged differently.
    ASSERT_TRUE(metaContains(meta.requirements(), overlong));
    const Validator::Config config{Validator::Profile(0)};
    // Both lists must answer with a plain false for a name of this length, not with an exception
    // or a crash.
    EXPECT_FALSE(config.allowedRequires().matches(overlong));
    EXPECT_FALSE(config.allowedLibraries().matches(overlong));
}

} // namespace
