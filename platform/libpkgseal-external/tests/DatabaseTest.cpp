/*
 * Tests the database that records which certificates each package was signed with, and the verdict
 * checkPackage() gives on a new set of signatures. The fixture makes the certificates, signs a
 * package with them and passes the resulting CMSes on. Most tests first record a package with
 * insertPackage() and then query it or check other signatures against that record. Rotation and
 * blacklisting get tests of their own, since they change the verdict for a key that would
 * otherwise match or not.
 */
#include "SigningLab.h"

#include "support/ScratchRoot.h"

#include <PackageSignatures/Database.h>
#include <PackageSignatures/Error.h>
#include <PackageSignatures/Paths.h>
#include <gtest/gtest.h>

using namespace PackageSignatures;
namespace fs = std::filesystem;

namespace {

// Gives each test its own lab and its own database, so no record or blacklisted key carries over
// from one test to another.
class SignatureDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab.make("developer", "regular");
        lab.make("other-developer", "regular");
        lab.make("source", "source");
    }

    // Signs a package and returns its CMSes, the developer's first and the source's, if one is
    // named, second. Further command arguments go in through more, such as those from
    // rotatedFrom().
    std::vector<Cms> signedBy(const std::string &developer, const std::optional<std::string> &source = {},
                              const std::vector<std::string> &more = {})
    {
        return SigningLab::cmsesOf(lab.sign(developer, source, more));
    }

    // Arguments that make the signing a rotation away from an earlier key. They name the private
    // key as well as the certificate, because a rotation link holds a signature besides the
    // certificate.
    std::vector<std::string> rotatedFrom(const std::string &earlier)
    {
        return {"--previous-cert", lab.certificate(earlier).string(), "--previous-key", lab.key(earlier).string()};
    }

    Certificate certificate(const std::string &name) const
    {
        return Certificate::readCertificateFromFile(lab.certificate(name));
    }

    // Declared before the database, whose path lies in the lab's directory. Members are destroyed
    // in reverse order, so the database goes before the lab does.
    SigningLab lab;
    Database database{(lab.directory() / "packages.sqlite3").string()};
};

} // namespace

TEST_F(SignatureDatabase, RecordsAPackagesCertificatesByGroup)
{
    EXPECT_FALSE(database.packageExists("org.example.hello"));
    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("developer", "source")));
    EXPECT_TRUE(database.packageExists("org.example.hello"));
    EXPECT_EQ(database.packageCertificateWithGroup("org.example.hello", Group::Developer), certificate("developer"));
    EXPECT_EQ(database.packageCertificateWithGroup("org.example.hello", Group::Source), certificate("source"));
    // Neither a group without a certificate nor a package without a record is an error; both give
    // an empty result.
    EXPECT_FALSE(database.packageCertificateWithGroup("org.example.hello", Group::Unknown));
    EXPECT_FALSE(database.packageCertificateWithGroup("org.example.other", Group::Developer));
}

TEST_F(SignatureDatabase, CountsThePackagesThatUseACertificate)
{
    ASSERT_TRUE(database.insertPackage("b.second", signedBy("developer", "source")));
    ASSERT_TRUE(database.insertPackage("a.first", signedBy("developer")));
    ASSERT_TRUE(database.insertPackage("c.third", signedBy("other-developer", "source")));
    // Inserted as b, a, c but listed by name.
    EXPECT_EQ(database.packages(), (std::vector<std::string>{"a.first", "b.second", "c.third"}));
    // The developer signed b.second and a.first, the source b.second and c.third, which makes two
    // packages each.
    EXPECT_EQ(database.certificateReferences(certificate("developer")), 2u);
    EXPECT_EQ(database.certificateReferences(certificate("source")), 2u);

    EXPECT_TRUE(database.removePackage("a.first"));
    EXPECT_EQ(database.certificateReferences(certificate("developer")), 1u);
    EXPECT_TRUE(database.removePackage("b.second"));
    EXPECT_EQ(database.certificateReferences(certificate("developer")), 0u);
    // Removing a package that is already gone reports false and leaves the remaining record alone.
    EXPECT_FALSE(database.removePackage("b.second"));
    EXPECT_EQ(database.packages(), std::vector<std::string>{"c.third"});
}

TEST_F(SignatureDatabase, InsertingAgainReplacesTheRecord)
{
    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("developer", "source")));
    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("other-developer")));
    EXPECT_EQ(database.packageCertificateWithGroup("org.example.hello", Group::Developer),
              certificate("other-developer"));
    // The second set has no source signature, so the old source certificate must go too: records
    // are replaced, not merged.
    EXPECT_FALSE(database.packageCertificateWithGroup("org.example.hello", Group::Source));
    // The replaced record no longer counts as a use of its certificate.
    EXPECT_EQ(database.certificateReferences(certificate("developer")), 0u);
}

TEST_F(SignatureDatabase, RefusesToRecordAPackageWithoutDeveloperSignature)
{
    EXPECT_FALSE(database.insertPackage("org.example.hello", {}));
    // The refused insert must not leave an empty record behind.
    EXPECT_FALSE(database.packageExists("org.example.hello"));
}

TEST_F(SignatureDatabase, RecordsSurviveReopening)
{
    const std::string path = (lab.directory() / "reopened.sqlite3").string();
    {
        Database first(path);
        ASSERT_TRUE(first.insertPackage("org.example.hello", signedBy("developer")));
        first.blacklistKey(certificate("other-developer").keyId());
    }
    Database second(path);
    EXPECT_TRUE(second.packageExists("org.example.hello"));
    // This package was never recorded, so the refusal can only come from the stored blacklist
    // entry.
    EXPECT_EQ(second.checkPackage("org.example.new", signedBy("other-developer"), false), Database::KeyBlacklisted);
}

// Runs a table of signatures against two records, one with a regular developer key and one with a
// system key. The last three cases belong together: a different system key passes only if the
// caller also calls the package a system package, and that flag doesn't help a regular key.
TEST_F(SignatureDatabase, CheckPackageJudgesTheDeveloperAgainstTheRecord)
{
    lab.make("system", "system");
    lab.make("other-system", "system");
    ASSERT_TRUE(database.insertPackage("recorded", signedBy("developer")));
    ASSERT_TRUE(database.insertPackage("system.package", signedBy("system")));

    struct Case {
        std::string name;
        std::string packageId;
        std::vector<Cms> cmses;
        bool systemDeveloper;
        int expected;
    };
    // The second case takes element 1 of a doubly signed package, which is the source's CMS, to
    // get a set that has a signature but no developer.
    const std::vector<Case> cases{
        {"no signature", "recorded", {}, false, Database::NoDeveloperSignature},
        {"source signature only",
         "recorded",
         {SigningLab::cmsesOf(lab.sign("developer", "source"))[1]},
         false,
         Database::NoDeveloperSignature},
        {"package not recorded", "new.package", signedBy("other-developer"), false, Database::Accepted},
        {"same developer key", "recorded", signedBy("developer", "source"), false, Database::Accepted},
        {"another developer key", "recorded", signedBy("other-developer"), false, Database::DeveloperMismatch},
        {"rotated from the recorded key", "recorded", signedBy("other-developer", {}, rotatedFrom("developer")), false,
         Database::Accepted},
        {"another system key", "system.package", signedBy("other-system"), true, Database::Accepted},
        {"another system key, not called a system package", "system.package", signedBy("other-system"), false,
         Database::DeveloperMismatch},
        {"regular key called a system package", "system.package", signedBy("developer"), true,
         Database::DeveloperMismatch},
    };
    for (const auto &[name, packageId, cmses, systemDeveloper, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(database.checkPackage(packageId, cmses, systemDeveloper), expected);
    }
}

// Recording the rotated signatures makes the new key the package's own and marks the old one as
// left behind. Going back then gets a verdict of its own instead of a plain mismatch.
TEST_F(SignatureDatabase, KeyLeftBehindByARotationIsSuperseded)
{
    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("developer")));
    const auto rotated = signedBy("other-developer", {}, rotatedFrom("developer"));
    ASSERT_EQ(database.checkPackage("org.example.hello", rotated, false), Database::Accepted);
    ASSERT_TRUE(database.insertPackage("org.example.hello", rotated));

    EXPECT_EQ(database.checkPackage("org.example.hello", signedBy("developer"), false), Database::KeySuperseded);
    // The rotated package is still accepted after being recorded, so installing it again works.
    EXPECT_EQ(database.checkPackage("org.example.hello", rotated, false), Database::Accepted);
    // Other packages of the old key are not affected.
    EXPECT_EQ(database.checkPackage("org.example.other", signedBy("developer"), false), Database::Accepted);
}

// A chain that merely names the recorded key's id must count for nothing, neither when the package
// is checked nor when it is recorded.
TEST_F(SignatureDatabase, UnprovenRotationNeitherAcceptsNorSupersedes)
{
    // The impostor's certificate claims the recorded key's id, so its chain names that key.
    lab.makeImpostor("impostor", "developer");
    const auto claimed = signedBy("other-developer", {}, rotatedFrom("impostor"));
    // Makes sure the chain really names the developer's key. Otherwise the mismatch below could
    // come from a chain that doesn't mention it at all.
    ASSERT_EQ(claimed[0].rotationChain().previousKeyids(), std::vector<std::string>{certificate("developer").keyId()});

    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("developer")));
    EXPECT_EQ(database.checkPackage("org.example.hello", claimed, false), Database::DeveloperMismatch);
    ASSERT_TRUE(database.insertPackage("org.example.other", claimed));
    // A mismatch and not KeySuperseded: the developer's key never proved that it handed over to
    // the new one, so recording the claim doesn't mark it as left behind.
    EXPECT_EQ(database.checkPackage("org.example.other", signedBy("developer"), false), Database::DeveloperMismatch);
}

TEST_F(SignatureDatabase, BlacklistedKeyIsRefusedEverywhere)
{
    ASSERT_TRUE(database.insertPackage("org.example.hello", signedBy("developer")));
    database.blacklistKey(certificate("developer").keyId());
    // The key matches the record, yet the blacklist takes precedence.
    EXPECT_EQ(database.checkPackage("org.example.hello", signedBy("developer"), false), Database::KeyBlacklisted);
    // A package without a record would accept any other developer key, as the last check shows,
    // but not a blacklisted one.
    EXPECT_EQ(database.checkPackage("org.example.new", signedBy("developer"), false), Database::KeyBlacklisted);
    EXPECT_EQ(database.checkPackage("org.example.new", signedBy("other-developer"), false), Database::Accepted);
}

TEST_F(SignatureDatabase, UnopenableDatabaseThrowsTheLibraryError)
{
    fs::create_directories(lab.directory() / "a-directory");
    // The path exists but is a directory, which can't be opened as a database file.
    EXPECT_THROW(Database((lab.directory() / "a-directory").string()), Error);
    // The constructor doesn't create missing parent directories; it throws.
    EXPECT_THROW(Database((lab.directory() / "missing/parent/db.sqlite3").string()), Error);
}

// The default location moves with the scratch root, like the default authority path, so a tool run
// under another root uses the database of that root.
TEST_F(SignatureDatabase, DefaultPathFollowsTheRootOfThePackageManager)
{
    TestSupport::ScratchRoot root;
    EXPECT_EQ(Database::defaultPath(), (root.path() / "var/lib/pkgseal/packages.sqlite3").string());
}
