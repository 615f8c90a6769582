/*
 * Checks the rules for package metadata: the form of the name, the modes, owners, paths and link
 * targets of the file list, and the dependency lists of the RPM header. The name and file tests
 * make their metadata in memory, while the header test reads a package that was really built. Each
 * check goes through one helper that returns the verdict together with the text printed to stderr.
 * The messages stay the same when validation is disabled; just the verdict changes.
 */
#include "validator/MetaValidator.h"

#include "support/RpmBuilder.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using Validator::FileInfo;
using Validator::RpmMeta;

namespace {

const std::string kMetaName = "org.example.app";
const std::string kNotReverseDomain =
    "(ERROR)\t\tPackage name should follow reverse domain notation (e.g. \"org.example.app\")\n";
// This finding is CRITICAL, the one level that still fails a package while validation is disabled.
const std::string kUnusableName = "(CRITICAL)\t[name] Package name must be usable as a file name (no \"/\", white "
                                  "space, control characters, \".\" or \"..\")\n";

// The flag is true when the package was refused, matching the return value of the validator, where
// true means failure.
struct Outcome {
    bool failed;
    std::string err;
};

// A new validator is made for each call, so a changed config takes effect and no state passes from
// one run to the next. The verdict leaves the lambda through a captured variable because the
// capture helper returns the printed text.
Outcome validate(const Validator::Config &config, const RpmMeta &meta)
{
    Validator::MetaValidator validator(config, meta);
    bool failed = false;
    const std::string err = TestSupport::capturedStderr([&] { failed = validator.validate(); });
    return {failed, err};
}

// Builds metadata without an RPM file. The path list is derived from the file entries, so the two
// cannot disagree.
RpmMeta factsOf(const std::string &name, const std::vector<FileInfo> &files)
{
    std::vector<std::string> paths;
    for (const auto &file : files)
        paths.push_back(file.path);
    return RpmMeta(name, "noarch", paths, files);
}

// As in st_mode, the file type sits above the permission bits: 0644 becomes 0100644 with the bits
// of a regular file. Callers pass permissions only, including setuid as in 04755.
FileInfo regular(unsigned mode, const std::string &path, const std::string &user = "root",
                 const std::string &group = "root")
{
    return {static_cast<uint16_t>(0100000 | mode), path, "", user, group};
}

// The type bits 0040000 mark a directory, so the default 0755 gives 040755.
FileInfo directory(const std::string &path, unsigned mode = 0755)
{
    return {static_cast<uint16_t>(0040000 | mode), path, "", "root", "root"};
}

// Links carry mode 0777, which is usual on Linux. The execute and write rules must therefore not
// be applied to them, or each link in the tables would bring extra errors.
FileInfo symlink(const std::string &path, const std::string &target)
{
    return {0120777, path, target, "root", "root"};
}

class MetaValidatorTest : public testing::Test {
protected:
    TestSupport::ValidationRoot m_root;
};

// A name needs at least three non-empty parts separated by dots, so "org.example" and
// "org..example.app" are refused. The check for use as a file name is separate: ".." and the empty
// name break both rules and give both messages in this order.
TEST_F(MetaValidatorTest, NameMustBeReverseDomainAndUsableAsFileName)
{
    // The name with the zero byte is built with an explicit length of 15, since a plain literal
    // would end at that byte and leave the valid name "org.example.a".
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"org.example.app", ""},
        {"a.b.c.d", ""},
        {"org.example", kNotReverseDomain},
        {"example", kNotReverseDomain},
        {"org..example.app", kNotReverseDomain},
        {".org.example.app", kNotReverseDomain},
        {"org.example.app.", kNotReverseDomain},
        {"org.exa/mple.app", kUnusableName},
        {"org.example.my app", kUnusableName},
        {"org.example.app\n", kUnusableName},
        {"org.example.\x7f", kUnusableName},
        {std::string("org.example.a\0b", 15), kUnusableName},
        {"..", kNotReverseDomain + kUnusableName},
        {"", kNotReverseDomain + kUnusableName},
    };
    Validator::Config enabled(Validator::Profile(0));
    Validator::Config disabled(Validator::Profile(0));
    disabled.setValidationEnabled(false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome strict = validate(enabled, factsOf(c.name, {}));
        EXPECT_EQ(strict.err, c.err);
        // With validation enabled, each of the two findings is enough to fail the package.
        EXPECT_EQ(strict.failed, !c.err.empty());
        // Developer mode forgives the form of the name, never a name that breaks paths.
        const Outcome lenient = validate(disabled, factsOf(c.name, {}));
        // The printed text does not depend on the setting. For ".." both lines appear again, but
        // the verdict now rests on the CRITICAL one alone, and "org.example" passes.
        EXPECT_EQ(lenient.err, c.err);
        EXPECT_EQ(lenient.failed, c.err.find("CRITICAL") != std::string::npos);
    }
}

// Findings are expected in the order of the file list, and one file can have several: mode 04755
// in the data directory breaks the setuid rule and the execute rule. Mode 0645 is accepted there,
// so an execute bit for others alone does not count. In the case of other types, 010644 is a FIFO,
// 0140755 a socket, and 0644 has no type bits at all; these get a single message each.
TEST_F(MetaValidatorTest, FileListRules)
{
    const std::string share = "/usr/share/" + kMetaName;
    const struct {
        const char *what;
        // Profile 4 turns the findings on group- or world-writable entries from errors into
        // warnings, so that case passes.
        int profile;
        // Links are resolved against this list and not against the disk. From the data directory,
        // "../../bin/org.example.app" climbs to /usr and reaches the main program, which is in the
        // list. From /usr/bin, "../../../../x" needs two steps to reach the root; the other two
        // have no effect and /x is found. A target such as "./data" is refused although the file
        // exists, because its "./" is not removed.
        std::vector<FileInfo> files;
        // In the empty directory case "/ab/file" must not count as content of "/a", though the
        // paths begin alike. In the case of forbidden endings ".gitignore" passes because ".git"
        // has to stand at the end.
        std::string err;
    } cases[] = {
        {"setuid outside the executable locations",
         0,
         {regular(04755, share + "/tool")},
         "(ERROR)\t\t[" + share + "/tool] Found setuid, setgid or sticky bit set\n(ERROR)\t\t[" + share +
             "/tool] File must not be executable\n"},
        {"sticky main program",
         0,
         {regular(01755, "/usr/bin/" + kMetaName)},
         "(ERROR)\t\t[/usr/bin/" + kMetaName + "] Found setuid, setgid or sticky bit set\n"},
        {"script in the data directory",
         0,
         {regular(0755, share + "/run.sh")},
         "(ERROR)\t\t[" + share + "/run.sh] File must not be executable\n"},
        {"executable locations",
         0,
         {regular(0755, "/usr/bin/" + kMetaName), regular(0755, "/usr/bin/" + kMetaName + "-helper"),
          regular(0755, "/usr/libexec/" + kMetaName + "/tool"), regular(0755, share + "/lib/libx.so.1"),
          regular(0755, "/usr/lib/qt5/qml/Foo/libfoo.so"), regular(0755, "/usr/lib64/connman/plugins-vpn/a.so"),
          regular(0755, share + "/app.sock"), regular(0645, share + "/others-execute")},
         ""},
        {"plug-in directories need a library name",
         0,
         {regular(0755, "/usr/lib/qt5/qml/Foo/plugin")},
         "(ERROR)\t\t[/usr/lib/qt5/qml/Foo/plugin] File must not be executable\n"},
        {"libexec needs the package's own directory",
         0,
         {regular(0755, "/usr/libexec/" + kMetaName)},
         "(ERROR)\t\t[/usr/libexec/" + kMetaName + "] File must not be executable\n"},
        {"group-writable file and world-writable directory",
         0,
         {regular(0664, share + "/data"), directory(share, 0757)},
         "(ERROR)\t\t[" + share + "/data] Group or World writable file\n(ERROR)\t\t[" + share +
             "] Group or World writable directory\n"},
        {"writable is only a warning for auth",
         4,
         {regular(0664, share + "/data"), directory(share, 0775)},
         "(WARNING)\t[" + share + "/data] Group or World writable file\n(WARNING)\t[" + share +
             "] Group or World writable directory\n"},
        {"owners of regular files",
         0,
         {regular(0644, share + "/a", "nobody", "root"), regular(0644, share + "/b", "root", "users")},
         "(ERROR)\t\t[" + share + "/a] User owner should be root\n(ERROR)\t\t[" + share +
             "/b] Group owner should be root\n"},
        {"other file types",
         0,
         {{010644, share + "/fifo", "", "root", "root"},
          {0140755, share + "/socket", "", "root", "root"},
          {0644, share + "/untyped", "", "root", "root"}},
         "(ERROR)\t\t[" + share + "/fifo] Failed to read file attributes\n(ERROR)\t\t[" + share +
             "/socket] Failed to read file attributes\n(ERROR)\t\t[" + share +
             "/untyped] Failed to read file attributes\n"},
        {"link to an installed file",
         0,
         {regular(0755, "/usr/bin/" + kMetaName), symlink(share + "/run", "../../bin/" + kMetaName)},
         "(INFO)\t\t[" + share + "/run] Beware that symbolic links are only allowed for exclusive paths\n"},
        {"absolute link outside the package",
         0,
         {symlink(share + "/lib", "/usr/lib/libfoo.so.1")},
         "(INFO)\t\t[" + share + "/lib] Beware that symbolic links are only allowed for exclusive paths\n(ERROR)\t\t[" +
             share + "/lib] Symbolic link is targeting to not allowed path for it: /usr/lib/libfoo.so.1\n"},
        {"leading parent steps stop at the root",
         0,
         {regular(0644, "/x", "root", "root"), symlink("/usr/bin/l", "../../../../x")},
         "(INFO)\t\t[/usr/bin/l] Beware that symbolic links are only allowed for exclusive paths\n"},
        {"no other normalisation of a target",
         0,
         {regular(0644, share + "/data"), symlink(share + "/dot", "./data"),
          symlink("/usr/bin/l", "..//usr/share/" + kMetaName + "/data")},
         "(INFO)\t\t[" + share + "/dot] Beware that symbolic links are only allowed for exclusive paths\n(ERROR)\t\t[" +
             share + "/dot] Symbolic link is targeting to not allowed path for it: ./data\n" +
             "(INFO)\t\t[/usr/bin/l] Beware that symbolic links are only allowed for exclusive paths\n" +
             "(ERROR)\t\t[/usr/bin/l] Symbolic link is targeting to not allowed path for it: /usr/share/" + kMetaName +
             "/data\n"},
        {"forbidden endings",
         0,
         {regular(0644, share + "/.git"), regular(0644, share + "/notes.swp"), regular(0644, share + "/.DS_Store"),
          regular(0644, share + "/.gitignore")},
         "(ERROR)\t\t[" + share + "/.git] Installation not allowed in this location: forbidden file extension\n" +
             "(ERROR)\t\t[" + share + "/notes.swp] Installation not allowed in this location: forbidden file " +
             "extension\n(ERROR)\t\t[" + share +
             "/.DS_Store] Installation not allowed in this location: forbidden file extension\n"},
        {"empty directories",
         0,
         {directory(share), directory(share + "/a"), directory(share + "/ab"), regular(0644, share + "/ab/file")},
         "(WARNING)\t[" + share + "/a] Empty directory (can be omitted during package installation)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = validate(Validator::Config(Validator::Profile(c.profile)), factsOf(kMetaName, c.files));
        EXPECT_EQ(outcome.err, c.err);
        // The verdict is derived from the expected text: one error line fails the package, while
        // INFO and WARNING lines let it pass.
        EXPECT_EQ(outcome.failed, c.err.find("(ERROR)") != std::string::npos);
    }
}

// Accepted and refused entries of every header list, in one package. RPM keeps each list sorted
// by name; the two requirements on one name stay two entries.
const char *const kHeaderSpec = R"(
Name: org.example.app
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
Provides: application()
Provides: org.example.app.viewer
Provides: application(org.example.app.desktop)
Provides: mimehandler(image/png)
Provides: mimehandler(application/x-rpm)
Provides: libfoo.so.1
Conflicts: org.example.rival
Obsoletes: org.example.old
Obsoletes: org.example.older
Requires: lumipdf-qml-plugin
Requires: talvor-controls
Requires: libkestraneapp
Requires: org.example.unknown >= 1
Requires: org.example.unknown < 3
%description
s
%files
)";

// The package is built once for the suite and shared by its tests, which must treat it as
// read-only. The members are static because SetUpTestSuite runs before a fixture object exists.
class HeaderRules : public MetaValidatorTest {
protected:
    static void SetUpTestSuite()
    {
        s_builder = std::make_unique<TestSupport::RpmBuilder>();
        s_package = s_builder->build(kHeaderSpec);
    }
    // Destroys the builder when the suite ends instead of leaving it to the destruction of
    // globals.
    static void TearDownTestSuite() { s_builder.reset(); }

    static inline std::unique_ptr<TestSupport::RpmBuilder> s_builder;
    static inline std::filesystem::path s_package;
};

TEST_F(HeaderRules, ReportEveryRefusedEntryOnceAndFailOnlyWhileValidationIsEnabled)
{
    const std::string expected =
        "(ERROR)\t\t[libfoo.so.1] Provides: libfoo.so.1 is not allowed in RPM\n"
        "(ERROR)\t\t[mimehandler(application/x-rpm)] Provides: mimehandler(application/x-rpm) is not allowed in RPM\n"
        "(ERROR)\t\t[org.example.rival] Conflicts: org.example.rival is not allowed in RPM\n"
        "(ERROR)\t\t[org.example.old] Obsoletes: org.example.old is not allowed in RPM\n"
        "(ERROR)\t\t[org.example.older] Obsoletes: org.example.older is not allowed in RPM\n"
        "(WARNING)\t[libkestraneapp] Dependency is unstable or deprecated\n"
        "(ERROR)\t\t[org.example.unknown] Dependency is not allowed\n"
        "(WARNING)\t[talvor-controls] Dependency is unstable or deprecated\n";
    // Both runs use the same metadata, so a difference between them can only come from the config.
    const RpmMeta meta(s_package);

    Validator::Config config(Validator::Profile(0));
    const Outcome strict = validate(config, meta);
    EXPECT_EQ(strict.err, expected);
    EXPECT_TRUE(strict.failed);

    // Changing the config is enough, because the helper constructs another validator from it.
    config.setValidationEnabled(false);
    const Outcome lenient = validate(config, meta);
    EXPECT_EQ(lenient.err, expected);
    // The log holds errors but nothing CRITICAL, so the package passes once validation is
    // disabled.
    EXPECT_FALSE(lenient.failed);
}

} // namespace
