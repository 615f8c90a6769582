/*
 * Tests that the RPM package builder turns a signed file into a package object, or refuses it with
 * a fixed error code and message. Each test gets a scratch root in which the shared test authority
 * is installed, so packages signed under another TestPki count as illegal. Packages are built from
 * specs, signed by SignedRpm and handed to the builder, which works on a private copy in
 * copyDirectory. That directory is therefore also the place where the tests look for leftovers.
 * The last two tests go past the builder to the signature functions themselves.
 */
#include "package/RpmPackage.h"

#include "foundation/RpmFileIterator.h"
#include "foundation/tests/ExpectError.h"
#include "foundation/tests/RpmQuery.h"
#include "package/PackageMappings.h"
#include "package/RpmSignatures.h"
#include "package/tests/PackageFixtures.h"
#include "support/ScratchRoot.h"
#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::PackageSource;
using Core::PKM::RpmPackage;
using PackageSignatures::Certificate;
using TestSupport::builtPackage;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::SignedRpm;
using TestSupport::smallSpec;
using TestSupport::TestPki;

namespace {

// Reads the key id from the certificate file on disk, so the expected value does not come from the
// package under test.
std::string keyIdOf(const TestPki::Credentials &credentials)
{
    return Certificate::readCertificateFromFile(credentials.certificate.string()).keyId();
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The scratch root and the copy directory belong to one test, so leftovers of another test cannot
// disturb the checks for an empty directory.
class RpmPackageBuilder : public testing::Test {
protected:
    void SetUp() override { TestPki::shared().installAuthority(root.path()); }

    RpmPackage::Builder builder() const { return RpmPackage::Builder(copyDirectory); }

    std::shared_ptr<RpmPackage> build(const fs::path &package) const { return builder().setPath(package).build(); }

    // A copy of the package file that the test may change.
    fs::path changedCopy(const fs::path &package, const std::string &name,
                         const std::function<void(std::string &)> &change) const
    {
        // The change is made on the bytes in memory and written under a new name, so the signed
        // original stays intact for the other rows of a table.
        std::string bytes = readAll(package);
        change(bytes);
        return root.write(name, bytes);
    }

    // A directory that was not made and one that was made and emptied again both count as empty.
    // Testing for existence first matters, because fs::is_empty throws on a missing path.
    bool copyDirectoryIsEmpty() const { return !fs::exists(copyDirectory) || fs::is_empty(copyDirectory); }

    TestSupport::ScratchRoot root;
    // Nothing in the fixture creates this directory, which lets a test tell whether the builder
    // got as far as touching it.
    fs::path copyDirectory = root / "opt/pkm/tmp";
};

} // namespace

TEST_F(RpmPackageBuilder, ReadsIdentityNamesMappingsAndSignatures)
{
    auto &pki = TestPki::shared();
    const fs::path file = SignedRpm(builtPackage(TestSupport::kViewerSpec)).source().sign();

    const auto package = build(file);

    EXPECT_EQ(package->id(), "ru.example.viewer");
    EXPECT_EQ(package->version(), "1.0-3");
    // The expected architecture is asked from the package file with an rpm query, so the test does
    // not depend on the machine that built it.
    EXPECT_EQ(package->architecture(), TestSupport::rpmQuery(file, "%{ARCH}")[0]);
    EXPECT_EQ(package->orgname(), "ru.example");
    EXPECT_EQ(package->appname(), "viewer");
    const std::string developerKey = keyIdOf(pki.developer("regular"));
    EXPECT_EQ(package->developer().keyId(), developerKey);
    EXPECT_EQ(package->developer().subgroup(), "regular");
    EXPECT_EQ(package->developerCertificate().keyId(), developerKey);
    EXPECT_EQ(package->source().keyId(), keyIdOf(pki.source()));
    // One signature from the developer and one from the source.
    EXPECT_EQ(package->signatures().size(), 2u);
    // The mappings depend on the developer's key id as well as on the names, so a wrong key would
    // show up here too.
    EXPECT_EQ(package->mappings(), Core::PKM::packageMappings("ru.example.viewer", developerKey, "ru.example", "viewer",
                                                              Core::PKM::MappingKind::Payload));

    std::vector<std::string> paths;
    for (const auto &entry : package->entries())
        paths.push_back(entry.path.string());
    // Comparing vectors makes the order count: entries must come in the order in which the header
    // lists the file names.
    EXPECT_EQ(paths, TestSupport::rpmQuery(file, "[%{FILENAMES}\n]"));
}

TEST_F(RpmPackageBuilder, ReadsAPrivateCopyThatLivesAsLongAsThePackage)
{
    const fs::path file = SignedRpm(builtPackage(smallSpec("ru.example.small"))).sign();

    auto package = build(file);
    // The path has to be saved now, since the package is gone when the last check needs it.
    const fs::path copy = package->path();
    EXPECT_EQ(copy.parent_path(), copyDirectory);
    EXPECT_EQ(readAll(copy), readAll(file));
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    package.reset();
    // The test held the one shared pointer to the package, so reset() destroys it and the copy
    // must go with it.
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(RpmPackageBuilder, OverrideSourceIsTakenUnchanged)
{
    // The file does carry a source signature, so the override has to win over a real source and
    // not just fill a gap.
    const fs::path file = SignedRpm(builtPackage(smallSpec("ru.example.small"))).source().sign();

    const auto package = builder().setPath(file).setSource(PackageSource("override", "CN=Override", {"a"})).build();

    EXPECT_EQ(package->source().keyId(), "override");
    EXPECT_EQ(package->source().subject(), "CN=Override");
    EXPECT_EQ(package->source().boundPackages(), std::vector<std::string>{"a"});
}

TEST_F(RpmPackageBuilder, NamesComeFromTheDesktopFileWhenItHasThem)
{
    const std::string group = "[Desktop Entry]\nType=Application\nName=Small\n\n[X-Application]\n";
    // An empty value counts as a missing name: "OrganizationName=" gives no orgname and a warning.
    // Without a desktop file, or with one that cannot be parsed as such, both names are missing
    // and nothing is logged.
    struct Case {
        std::string name;
        std::optional<std::string> desktop;
        std::optional<std::string> orgname;
        std::optional<std::string> appname;
        std::string warning;
    } cases[] = {
        {"ru.example.nodesktop", std::nullopt, std::nullopt, std::nullopt, ""},
        {"ru.example.notdesktop", "not a desktop file\n", std::nullopt, std::nullopt, ""},
        {"ru.example.noorg", group + "OrganizationName=\nApplicationName=small\n", std::nullopt, "small",
         "organization name"},
        {"ru.example.noapp", group + "OrganizationName=ru.example\n", "ru.example", std::nullopt, "application name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = SignedRpm(builtPackage(smallSpec(c.name, c.desktop))).sign();
        // The directory name contains quotation marks to check how the warning escapes the path.
        const fs::path shown = root.write("dir \"quoted\"/" + c.name + ".rpm", readAll(file));
        std::shared_ptr<RpmPackage> package;
        // Building and signing the package happen outside the capture, so the log holds what the
        // builder itself writes.
        const std::string log = capturedOutput([&] { package = build(shown); });
        EXPECT_EQ(package->orgname(), c.orgname);
        EXPECT_EQ(package->appname(), c.appname);
        // The path is expected in quotation marks, with a backslash before each inner one: dir
        // "quoted" appears as dir \"quoted\".
        const std::string quoted = "\"" + (root / "dir \\\"quoted\\\"").string() + "/" + c.name + ".rpm\"";
        EXPECT_EQ(log,
                  c.warning.empty() ? "" : "[W] The package does not contain a " + c.warning + ": " + quoted + "\n");
    }
}

TEST_F(RpmPackageBuilder, RefusesPackagesThatAreMissingUnreadableOrNotSignedLegally)
{
    // This authority is not installed in the scratch root, so certificates issued under it are
    // well formed but not legal there.
    TestPki foreign;
    const fs::path small = builtPackage(smallSpec("ru.example.small"));
    const fs::path legal = SignedRpm(small).source().sign();
    const std::string name = "ru.example.small";
    // The changed header row overwrites the fourth character of the last occurrence of the name,
    // which turns ru.example.small into ru.Xxample.small. The length stays the same, so the damage
    // lies in the content and not in the layout.
    struct Case {
        std::string what;
        fs::path file;
        ErrorCode code;
        std::string message;
    } cases[] = {
        {"missing file", root / "missing.rpm", ErrorCode::FileNotFound, "Couldn't open rpm package"},
        {"directory", root.path(), ErrorCode::BadPackageFileFormat, "Couldn't read rpm package"},
        {"no package", root.write("text.rpm", "not a package\n"), ErrorCode::BadPackageFileFormat,
         "Couldn't read rpm package"},
        {"changed header",
         changedCopy(legal, "header.rpm", [&](std::string &bytes) { bytes[bytes.rfind(name) + 3] = 'X'; }),
         ErrorCode::BadPackageFileFormat, "Couldn't read rpm package"},
        {"unsigned", small, ErrorCode::MissingDeveloperSignature, "Package doesn't have developer certificate"},
        {"foreign developer", SignedRpm(small).authority(foreign).source().sign(),
         ErrorCode::IllegalDeveloperCertificate, "Package is signed with a non-legal developer certificate"},
        {"foreign source", SignedRpm(small).source("source", foreign).sign(), ErrorCode::IllegalSourceCertificate,
         "Package is signed with a non-legal source certificate"},
        {"appended byte", changedCopy(legal, "appended.rpm", [](std::string &bytes) { bytes += '\0'; }),
         ErrorCode::SignatureVerificationFailed, "Package signature verification failed"},
        {"changed last payload byte",
         changedCopy(legal, "payload.rpm", [](std::string &bytes) { bytes.back() = static_cast<char>(~bytes.back()); }),
         ErrorCode::SignatureVerificationFailed, "Package signature verification failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectError([&] { build(c.file); }, c.code, c.message);
        // An override source does not spare the package any check.
        expectError([&] { builder().setPath(c.file).setSource(PackageSource("override", "", {})).build(); }, c.code,
                    c.message);
        // Both failed builds of the row must have removed their copy, whatever step they failed
        // at.
        EXPECT_TRUE(copyDirectoryIsEmpty());
    }
}

TEST_F(RpmPackageBuilder, WithoutPathFailsBeforeTouchingAnyFile)
{
    expectError([&] { builder().build(); }, ErrorCode::Internal, "Couldn't create RPM package (path not specified)");
    // A missing path is noticed before the copy directory is created, so a builder without a path
    // leaves no trace.
    EXPECT_FALSE(fs::exists(copyDirectory));
}

TEST_F(RpmPackageBuilder, SignaturesAreReadUncheckedOnlyWhenAsked)
{
    TestPki foreign;
    const fs::path file = SignedRpm(builtPackage(smallSpec("ru.example.small"))).authority(foreign).source().sign();

    // Both signatures are returned although their authority is foreign; the same file fails in the
    // next call, where the flag asks for the check.
    EXPECT_EQ(Core::PKM::readPackageSignatures(file, false).size(), 2u);
    expectError([&] { Core::PKM::readPackageSignatures(file, true); }, ErrorCode::IllegalDeveloperCertificate,
                "Package is signed with a non-legal developer certificate");
    const fs::path text = root.write("text.rpm", "not a package\n");
    // Here the unreadable text gives FileNotFound, while the builder reports BadPackageFileFormat
    // for the same content. Callers cannot treat the two codes alike.
    expectError([&] { Core::PKM::readPackageSignatures(text, false); }, ErrorCode::FileNotFound,
                "Couldn't open RPM package for reading cmses: " + text.string());
}

TEST_F(RpmPackageBuilder, SignatureDatabaseOpensAtTheLibraryPathWithItsDirectory)
{
    auto database = Core::PKM::openSignatureDatabase();
    EXPECT_TRUE(database.packages().empty());
    // No path is passed to the call, so this pins the default location and shows that it follows
    // the scratch root.
    EXPECT_TRUE(fs::exists(root / "var/lib/pkgseal/packages.sqlite3"));
}
