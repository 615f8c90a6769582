/*
 * Checks the move of packages installed by RPM into the PKM database, using real rpm installations
 * of signed packages. SetUp isolates the process's mounts, lays an overlay over /usr and points
 * RPM at a temporary database, and TearDown takes the mounts away again. A test installs packages
 * with the rpm command, runs the migration inside the process, and then compares what RPM still
 * lists with the package database, the registry and the recovery directory. Where the system
 * refuses the needed mounts, the tests are skipped.
 */
#include "foundation/Rpm.h"
#include "foundation/tests/ExpectError.h"
#include "database/Registry.h"
#include "database/tests/DatabaseFixture.h"
#include "package/RpmSignatures.h"
#include "package/tests/PackageFixtures.h"
#include "support/Process.h"
#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <cerrno>
#include <cstring>
#include <rpm/rpmmacro.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::PackageRecord;
using TestSupport::builtPackage;
using TestSupport::capturedOutput;
using TestSupport::kViewerId;
using TestSupport::Process;
using TestSupport::SignedRpm;
using TestSupport::TempDir;
using TestSupport::TestPki;

namespace {

// Reads the id from the certificate file itself, which gives an expected value independent of the
// migrated record.
std::string keyIdOf(const TestPki::Credentials &credentials)
{
    return PackageSignatures::Certificate::readCertificateFromFile(credentials.certificate.string()).keyId();
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// RPM installs into the real /usr, so each test runs in a mount namespace of its own, where /usr is
// an overlay whose changes vanish with the test, and RPM's database lies in a temporary directory.
class RpmMigration : public TestSupport::DatabaseFixture {
protected:
    void SetUp() override
    {
        // The rpm commands started later inherit this namespace and so see the same overlay as the
        // test process. The call needs privileges, hence a skip and not a failure.
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "unshare(CLONE_NEWNS) refused: " << std::strerror(errno)
                         << "; the RPM migration needs a private mount namespace";
        // A new namespace starts with the propagation settings of the old one. If / were still
        // shared, the mounts below would also appear outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "making mounts private refused: " << std::strerror(errno);
        // An overlay needs its upper and work directories on one file system, and one that
        // supports the extended attributes it uses. A fresh tmpfs does not depend on what holds
        // the temporary directory.
        if (::mount("tmpfs", overlay.path().c_str(), "tmpfs", 0, nullptr) != 0)
            GTEST_SKIP() << "tmpfs mount refused: " << std::strerror(errno);
        // Noted as soon as the mount succeeds, because TearDown also runs when a later step of
        // SetUp skips the test.
        m_mounts.push_back(overlay.path());
        fs::create_directories(overlay / "upper");
        fs::create_directories(overlay / "work");
        const std::string options =
            "lowerdir=/usr,upperdir=" + (overlay / "upper").string() + ",workdir=" + (overlay / "work").string();
        if (::mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "overlay mount on /usr refused: " << std::strerror(errno);
        m_mounts.push_back("/usr");

        Common::Rpm::readConfigFiles();
        // Follows the reading of the configuration, at command-line level, so that it overrides
        // the configured path. It affects only librpm in this process; the rpm commands get the
        // same directory through --dbpath.
        rpmPushMacro(nullptr, "_dbpath", nullptr, rpmDatabase.path().c_str(), RMIL_CMDLINE);
        TestPki::shared().installAuthority(root.path());
    }

    void TearDown() override
    {
        // The overlay on /usr keeps its upper layer in the tmpfs, so it is detached first.
        // MNT_DETACH takes a mount out of the tree even while something still uses it.
        for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount)
            ::umount2(mount->c_str(), MNT_DETACH);
    }

    // Signs the package, installs it with rpm and records its certificates as an install would.
    void installWithRpm(const std::string &name, const SignedRpm &signer, bool recordCertificate = true)
    {
        const fs::path file = signer.sign();
        // The temporary RPM database starts out empty, so dependencies could not be met; --nodeps
        // skips that check.
        const auto installed =
            Process::run({"rpm", "-i", "--nodeps", "--dbpath", rpmDatabase.path().string(), file.string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        // Without this entry the migration finds no developer certificate for the package and
        // leaves it with RPM.
        if (!recordCertificate)
            return;
        const auto cmses = PackageSignatures::FileWithCmses::fromPath(file.string());
        ASSERT_TRUE(cmses);
        ASSERT_TRUE(Core::PKM::openSignatureDatabase().insertPackage(name, cmses->cmses()));
    }

    // Sorted, because the order in which rpm lists packages is not the order the tests write down.
    std::vector<std::string> rpmPackages() const
    {
        const auto listed = Process::run({"rpm", "-qa", "--qf", "%{NAME}\n", "--dbpath", rpmDatabase.path().string()});
        std::vector<std::string> names;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Core::PKM::RegistryRecord> registry() const
    {
        std::vector<Core::PKM::RegistryRecord> records;
        Core::PKM::Registry().foreachRecord([&](const auto &record) { records.push_back(record); });
        return records;
    }

    // Holds one directory per package with the copied files. It matters once RPM has removed a
    // package that the database has not yet taken in.
    fs::path recovery() const { return root / "opt/pkm/rpm-migration-recovery"; }

    TempDir overlay{"usr-overlay"};
    TempDir rpmDatabase{"rpmdb"};

private:
    std::vector<fs::path> m_mounts;
};

} // namespace

TEST_F(RpmMigration, InstalledPackageMovesIntoTheLayoutAndLeavesRpm)
{
    installWithRpm(kViewerId, SignedRpm(builtPackage(TestSupport::kViewerSpec)));
    ASSERT_EQ(rpmPackages(), std::vector<std::string>{kViewerId});
    // Read beforehand, since the migration removes the file from /usr.
    const std::string binary = readFile("/usr/bin/ru.example.viewer");

    const std::string log = capturedOutput([&] { database.migrateRpmPackages(); });

    EXPECT_TRUE(contains(log, "[I] Package ru.example.viewer successfully migrated from RPM to PKM\n")) << log;
    EXPECT_TRUE(rpmPackages().empty());
    EXPECT_FALSE(fs::exists("/usr/bin/ru.example.viewer"));

    const PackageRecord record = database.getPackage(kViewerId);
    // The version joins RPM's version and release with a hyphen. The id is split at its last dot,
    // ru.example.viewer into ru.example and viewer.
    EXPECT_EQ(record.at("general.version"), "1.0-3");
    EXPECT_EQ(record.at("general.orgname"), "ru.example");
    EXPECT_EQ(record.at("general.appname"), "viewer");
    EXPECT_EQ(record.at("certificate.subgroup"), "regular");
    EXPECT_EQ(record.at("certificate.id"), keyIdOf(TestPki::shared().developer("regular")));

    const fs::path current = resolver.packageCurrentDirectory(kViewerId);
    EXPECT_EQ(readFile(current / "bin/ru.example.viewer"), binary);
    // The executable must carry the package id in this attribute, and the data file must not have
    // the attribute at all.
    EXPECT_EQ(TestSupport::extendedAttribute(current / "bin/ru.example.viewer", "security.appid"), kViewerId);
    EXPECT_EQ(TestSupport::extendedAttribute(current / "data/viewer.conf", "security.appid"), std::nullopt);
    // The link keeps its relative target and is not replaced by a copy of the file it points to.
    EXPECT_EQ(fs::read_symlink(current / "data/data/readme-link.txt"), "readme.txt");
    struct stat a {
    }, c{};
    ASSERT_EQ(::stat((current / "data/data/shared-a").c_str(), &a), 0);
    ASSERT_EQ(::stat((current / "data/data/shared-c").c_str(), &c), 0);
    // Equal inode numbers show that the two names are still hard links to one file, not separate
    // copies.
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_TRUE(fs::is_regular_file(current / "icons/hicolor/172x172/apps/ru.example.viewer.png"));

    const auto records = registry();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event(), Core::PKM::RegistryEvent::Install);
    EXPECT_EQ(records[0].packageId(), kViewerId);
    EXPECT_EQ(records[0].keyId(), record.at("certificate.id"));
    // Once the database has the package, the recovery copy must be gone.
    EXPECT_FALSE(fs::exists(recovery() / kViewerId));

    // A second run finds nothing left to move.
    const std::string again = capturedOutput([&] { database.migrateRpmPackages(); });
    EXPECT_FALSE(contains(again, "[E] ")) << again;
    EXPECT_FALSE(contains(again, "[W] ")) << again;
    EXPECT_EQ(database.getPackage(kViewerId), record);
    EXPECT_EQ(registry().size(), 1u);
}

// Four packages take different ways. The system one stays with RPM without a message; the
// uncertified one and the one PKM already has stay with a warning each; the partial one moves
// although one of its files is missing, with a warning naming that file.
TEST_F(RpmMigration, OnlyDeveloperPackagesThatPkmLacksLeaveRpm)
{
    const auto small = [](const std::string &name) { return SignedRpm(builtPackage(TestSupport::smallSpec(name))); };
    installWithRpm("ru.example.system", small("ru.example.system").developer("system"));
    installWithRpm("ru.example.uncertified", small("ru.example.uncertified"), false);
    installWithRpm(kId, small(kId));
    installWithRpm("ru.example.partial", small("ru.example.partial"));
    // Puts ru.example.notes into PKM first. RPM's package of the same id must then neither replace
    // version 1.0-1 nor be removed from RPM.
    database.addPackage(extracted("1.0-1"), record());
    // Deleted behind RPM's back, so its database still lists a file that can no longer be copied.
    fs::remove("/usr/share/ru.example.partial/data.txt");
    // As if a migration had stopped before RPM removed the package.
    root.write(fs::relative(recovery() / "ru.example.uncertified/files/data/data.txt", root.path()), "data\n");

    const std::string log = capturedOutput([&] { database.migrateRpmPackages(); });

    EXPECT_EQ(rpmPackages(),
              (std::vector<std::string>{"ru.example.notes", "ru.example.system", "ru.example.uncertified"}));
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1");
    EXPECT_TRUE(database.isPackageInstalled("ru.example.partial"));
    EXPECT_FALSE(database.isPackageInstalled("ru.example.system"));
    EXPECT_FALSE(database.isPackageInstalled("ru.example.uncertified"));
    // RPM still owns this package, so the leftover copy is discarded and not added to the
    // database.
    EXPECT_FALSE(fs::exists(recovery() / "ru.example.uncertified"));
    EXPECT_TRUE(contains(log, "[W] Package ru.example.uncertified doesn't have developer certificate\n")) << log;
    EXPECT_TRUE(contains(log, "[W] Package ru.example.notes is already in PKM, it stays with RPM\n")) << log;
    EXPECT_TRUE(contains(log, "[W] Attempt to copy a non-existent file during package migration: "
                              "\"/usr/share/ru.example.partial/data.txt\"\n"))
        << log;
    EXPECT_FALSE(contains(log, "ru.example.system")) << log;
}

TEST_F(RpmMigration, CopyThatCannotBeAddedIsKeptAndAddedByTheNextRun)
{
    installWithRpm(kViewerId, SignedRpm(builtPackage(TestSupport::kViewerSpec)));
    // A file where the package's database directory belongs makes adding it fail.
    const fs::path blocker = resolver.packageBaseDirectory(kViewerId);
    root.write(fs::relative(blocker, root.path()), "in the way\n");

    // The package fails only after it has left RPM, so the copy named in the error is what remains
    // of it. The error must therefore tell where the copies are.
    const std::string log = TestSupport::expectError(
        [&] { database.migrateRpmPackages(); }, ErrorCode::Internal,
        "Couldn't migrate every package from RPM to PKM; their copies are kept in " + recovery().string());

    EXPECT_TRUE(contains(log, "[E] Failed to migrate ru.example.viewer package from RPM to PKM\n")) << log;
    EXPECT_TRUE(rpmPackages().empty());
    EXPECT_TRUE(fs::is_regular_file(recovery() / kViewerId / "files/bin/ru.example.viewer"));

    fs::remove(blocker);
    // RPM no longer lists the package, so this run can only add it from the recovery directory. An
    // exception here would fail the test.
    capturedOutput([&] { database.migrateRpmPackages(); });

    EXPECT_EQ(database.getPackage(kViewerId).at("general.version"), "1.0-3");
    EXPECT_TRUE(fs::is_regular_file(resolver.packageCurrentDirectory(kViewerId) / "bin/ru.example.viewer"));
    EXPECT_FALSE(fs::exists(recovery() / kViewerId));
    // The failed run and the successful one together leave a single record.
    EXPECT_EQ(registry().size(), 1u);
}
