#include "MigrationRoot.h"

#include "database/Registry.h"
#include "database/tests/TreeSnapshot.h"
#include "package/RpmSignatures.h"
#include "package/tests/PackageFixtures.h"

#include "support/OverlayMounts.h"
#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <csignal>

namespace fs = std::filesystem;
using TestSupport::Process;
using TestSupport::SignedRpm;
using TestSupport::TestPki;

namespace {

constexpr const char *kNotes = "ru.example.notes";
constexpr const char *kPaint = "org.sample.paint";

/// An application as a store shipped it before the package manager existed: a program, data, a
/// desktop file naming its organisation and application, and an integrity-daemon configuration
/// that protects its organisation's shared directory.
std::string applicationSpec(const std::string &id, const std::string &orgName, const std::string &appName)
{
    return "Name: " + id +
           "\nVersion: 1.0\nRelease: 1\nSummary: App\nLicense: MIT\nBuildArch: noarch\n%description\nApp\n"
           "%install\n"
           "mkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/applications %{buildroot}/usr/share/" +
           id + " %{buildroot}/etc/seald/config.d\n" + "printf '#!/bin/sh\\necho " + appName +
           "\\n' > %{buildroot}/usr/bin/" + id + "\nchmod 0755 %{buildroot}/usr/bin/" + id + "\n" + "printf 'data of " +
           appName + "\\n' > %{buildroot}/usr/share/" + id + "/data.txt\n" +
           "printf '[Desktop Entry]\\nType=Application\\nName=" + appName + "\\nExec=/usr/bin/" + id +
           "\\n\\n[X-Application]\\nOrganizationName=" + orgName + "\\nApplicationName=" + appName +
           "\\n' > %{buildroot}/usr/share/applications/" + id + ".desktop\n" +
           "printf '{\"paths\": [\"/usr/share/common/" + orgName + "/" + appName +
           "/\"]}\\n' > %{buildroot}/etc/seald/config.d/" + id + ".json\n" + "%files\n/usr/bin/" + id +
           "\n/usr/share/" + id + "\n/usr/share/applications/" + id + ".desktop\n/etc/seald/config.d/" + id + ".json\n";
}

std::string keyIdOf(const TestPki::Credentials &credentials)
{
    return PackageSignatures::Certificate::readCertificateFromFile(credentials.certificate.string()).keyId();
}

std::string subjectOf(const TestPki::Credentials &credentials)
{
    return PackageSignatures::Certificate::readCertificateFromFile(credentials.certificate.string()).subject();
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> registeredInstalls()
{
    std::vector<std::string> ids;
    Core::PKM::Registry().foreachRecord([&ids](const Core::PKM::RegistryRecord &record) {
        if (record.event() == Core::PKM::RegistryEvent::Install)
            ids.push_back(record.packageId());
    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

/// A device with two applications installed by RPM alone, before the package manager's first
/// start: "ru.example.notes" signed by its developer and a store (its source), "org.sample.paint"
/// by its developer only. RPM installs into the real /usr and /etc, so each test runs in a mount
/// namespace of its own where both are overlays; RPM's database lies in the launcher's home
/// directory, and the users' database comes from files through nss_wrapper.
class MigrationLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto refused = mounts.overlay({"/usr", "/etc"}); !refused.empty())
            GTEST_SKIP() << "the launcher's tests install with RPM into a private mount namespace; refused: "
                         << refused;
        users.write("passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:100:Alice:/home/alice:/bin/sh\n");
        users.write("group", "root:x:0:\nusers:x:100:alice\n");
        device.root.write("home/alice/.local/share/ru.example/common/notes.db", "alice's notes\n");
        installWithRpm(kNotes, SignedRpm(built(kNotes, "ru.example", "notes")).source("store"));
        installWithRpm(kPaint, SignedRpm(built(kPaint, "org.sample", "paint")));
        ASSERT_EQ(rpmPackages(), std::string(kPaint) + "\n" + kNotes + "\n");
    }

    static fs::path built(const std::string &id, const std::string &orgName, const std::string &appName)
    {
        return TestSupport::builtPackage(applicationSpec(id, orgName, appName));
    }

    // Installs with rpm and records the package's certificates as the platform does on install.
    void installWithRpm(const std::string &id, const SignedRpm &signer)
    {
        const fs::path file = signer.sign();
        const auto installed = Process::run({"rpm", "-i", "--nodeps", "--dbpath", rpmDatabase(), file.string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        const auto signatures = PackageSignatures::FileWithCmses::fromPath(file.string());
        ASSERT_TRUE(signatures);
        ASSERT_TRUE(Core::PKM::openSignatureDatabase().insertPackage(id, signatures->cmses()));
    }

    std::string rpmDatabase() const { return (home / ".rpmdb").string(); }

    std::string rpmPackages() const
    {
        const auto names = Process::run({"rpm", "-qa", "--qf", "%{NAME}\n", "--dbpath", rpmDatabase()}).out;
        std::string sorted;
        for (const auto &name : MigrationTests::sortedLines(names))
            sorted += name + "\n";
        return sorted;
    }

    Process::Options launcherOptions() const
    {
        Process::Options options;
        options.env = {{"HOME", home.path().string()},
                       {"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", users.path() / "passwd"},
                       {"NSS_WRAPPER_GROUP", users.path() / "group"}};
        return options;
    }

    TestSupport::ProcessResult launch() const { return Process::run({PKM_MIGRATION_LAUNCHER}, launcherOptions()); }

    /// Runs the launcher until it first opens the path, where strace's fault injection kills it.
    TestSupport::ProcessResult launchKilledWhenOpening(const fs::path &path) const
    {
        return Process::run({"strace", "-f", "-qq", "-o", "/dev/null", "-P", path.string(), "-e", "trace=openat", "-e",
                             "inject=openat:signal=KILL", PKM_MIGRATION_LAUNCHER},
                            launcherOptions());
    }

    fs::path stamp(const char *name) const { return device.root("/var/lib/pkm") / name; }

    /// What the migration must have brought about, however many starts it took.
    void expectMigrated()
    {
        EXPECT_EQ(rpmPackages(), "");
        const auto developerKey = keyIdOf(TestPki::shared().developer("regular"));
        for (const char *id : {kNotes, kPaint}) {
            SCOPED_TRACE(id);
            const auto record = device.database().getPackage(id);
            EXPECT_EQ(record.at("general.version"), "1.0-1");
            EXPECT_EQ(record.at("certificate.id"), developerKey);
            EXPECT_TRUE(fs::is_regular_file(device.root("/opt/app") / id / "current/bin" / id));
            EXPECT_FALSE(fs::exists(fs::path("/usr/bin") / id)) << "RPM still has its files";
        }
        EXPECT_EQ(registeredInstalls(), (std::vector<std::string>{kPaint, kNotes}));

        const auto store = TestPki::shared().source("store");
        EXPECT_EQ(device.sources(), ".no.source.apps|\n" + keyIdOf(store) + "|" + subjectOf(store) + "\n");
        EXPECT_EQ(device.bindings(), std::string(kPaint) + "|.no.source.apps\n" + kNotes + "|" + keyIdOf(store) + "\n");
        EXPECT_EQ(device.missingSourceAllowed(), "1\n");

        EXPECT_EQ(readFile(device.root("/home/alice/.local/share/ru.example") / developerKey / "common/notes.db"),
                  "alice's notes\n");
        EXPECT_EQ(readFile(device.root("/opt/app/ru.example.notes/current/@resources/seald.json")),
                  "{\"paths\": [\"/usr/share/common/ru.example/" + developerKey + "/notes/\"]}\n");
        for (const char *name : {".migration_done", ".migration_skid_done", ".migration_seald_done"})
            EXPECT_TRUE(fs::exists(stamp(name))) << name;
    }

    /// The root and the trusted sources as files and rows, to tell that a run changed nothing.
    std::map<std::string, std::string> state() const
    {
        auto snapshot = TestSupport::treeSnapshot(device.root.path());
        // Scratch space that every migration empties first.
        std::erase_if(snapshot, [](const auto &entry) { return entry.first.starts_with("opt/pkm/tmp"); });
        snapshot["trusted sources"] = device.sources() + device.bindings() + device.missingSourceAllowed();
        snapshot["rpm"] = rpmPackages();
        return snapshot;
    }

    TestSupport::OverlayMounts mounts;
    MigrationTests::MigrationRoot device;
    TestSupport::TempDir home{"launcher-home"};
    TestSupport::TempDir users{"launcher-users"};
};

TEST_F(MigrationLauncher, MigratesOnceAndThenSkipsEveryStep)
{
    const auto first = launch();

    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    expectMigrated();

    const auto before = state();
    const auto second = launch();

    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "[I] Migration 'rpm_to_pkm' already completed, skipping.\n"
                          "[I] Migration 'org_to_skid' already completed, skipping.\n"
                          "[I] Migration 'new_seald' already completed, skipping.\n");
    EXPECT_EQ(state(), before);
}

struct Interruption {
    const char *name;
    /// Below the launcher's home ("users/group") or the root: opening it gets the launcher killed.
    const char *killedOpening;
    /// Whether RPM still held the packages when the launcher was killed.
    bool inRpm;
    /// The steps that the next start finds stamped.
    std::vector<const char *> completed;
};

class InterruptedMigrationLauncher : public MigrationLauncher, public ::testing::WithParamInterface<Interruption> {
protected:
    void SetUp() override
    {
        const auto tracer = Process::run({"strace", "-qq", "-o", "/dev/null", "true"});
        if (tracer.exitCode != 0)
            GTEST_SKIP() << "the launcher is killed at chosen points through strace, which needs ptrace; refused: "
                         << tracer.err;
        MigrationLauncher::SetUp();
    }

    fs::path killPoint() const
    {
        const std::string path = GetParam().killedOpening;
        return path.starts_with("users/") ? users / path.substr(6) : device.root("/" + path);
    }
};

TEST_P(InterruptedMigrationLauncher, CompletesOnTheNextStartWithoutLosingAPackage)
{
    const auto killed = launchKilledWhenOpening(killPoint());
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_EQ(rpmPackages(), GetParam().inRpm ? std::string(kPaint) + "\n" + kNotes + "\n" : "");

    const auto rerun = launch();

    EXPECT_EQ(rerun.exitCode, 0);
    std::string skipped;
    for (const char *step : GetParam().completed)
        skipped += std::string("[I] Migration '") + step + "' already completed, skipping.\n";
    EXPECT_TRUE(rerun.out.starts_with(skipped)) << rerun.out;
    EXPECT_EQ(rerun.out.find("already completed", skipped.size()), std::string::npos) << rerun.out;
    EXPECT_EQ(rerun.out.find("[E] "), std::string::npos) << rerun.out;
    expectMigrated();
}

// RPM's transaction looks the users' groups up first, after the copies of the packages are made
// and before RPM removes anything; each stamp is opened right after its step's work.
INSTANTIATE_TEST_SUITE_P(
    Launcher, InterruptedMigrationLauncher,
    ::testing::Values(Interruption{"WhenRpmStartsRemovingThePackages", "users/group", true, {}},
                      Interruption{"AfterMovingThePackagesBeforeTheirStamp", "var/lib/pkm/.migration_done", false, {}},
                      Interruption{
                          "AfterMovingDataBeforeItsStamp", "var/lib/pkm/.migration_skid_done", false, {"rpm_to_pkm"}},
                      Interruption{"AfterWritingResourcesBeforeTheirStamp",
                                   "var/lib/pkm/.migration_seald_done",
                                   false,
                                   {"rpm_to_pkm", "org_to_skid"}}),
    [](const auto &info) { return std::string(info.param.name); });
