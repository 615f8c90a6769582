/*
 * Feeds packages built from spec files and signed with test keys to a running daemon, and checks
 * which of them its preparation steps accept and what those steps leave behind. outcome() turns an
 * installation into one string, either "accepted" or the D-Bus error name plus the reason taken
 * from the daemon's log, so a test can compare whole verdicts. Side effects are read directly from
 * the signature database, the trusted-sources store and the user directories below the scratch
 * root. The platform file, the user list and the IMA directory are prepared before the daemon
 * starts.
 */
#include "GdbusCall.h"
#include "support/DaemonProcess.h"

#include "controller/tests/StepFixtures.h"
#include "database/tests/TreeSnapshot.h"
#include "package/RpmSignatures.h"
#include "trustedsources/SQLiteDatabase.h"

#include <PackageSignatures/Certificate.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Spec = std::string;

/// The package that rpmbuild makes of the spec file, signed by the developer of that subgroup and name
/// and by the trusted test source.
fs::path signedPackage(const Spec &spec, const std::string &subgroup = "regular", const std::string &developer = {},
                       const std::vector<std::string> &previous = {})
{
    SignedRpm signer(unsignedPackage(spec));
    signer.developer(subgroup, developer).source();
    // Each earlier key adds a signature of its own, which is how a package signed by "alice-2" can
    // show that it continues the work of "alice".
    for (const auto &key : previous)
        signer.previousDeveloper(key);
    return signer.sign();
}

// Taking the id from the certificate file keeps the expected values right when the test keys are
// generated anew.
std::string keyIdOf(const TestPki::Credentials &credentials)
{
    return PackageSignatures::Certificate::readCertificateFromFile(credentials.certificate.string()).keyId();
}

class DaemonPackageSteps : public DaemonProcess {
protected:
    /// "accepted", or the error name of the refusal followed by the step's own text from the log.
    std::string outcome(const fs::path &package, const Options &options = {})
    {
        // The log keeps growing over the whole test. Remembering its length limits the search to
        // the text that this installation added, so an earlier refusal cannot be mistaken for the
        // current one.
        const std::size_t logged = log().size();
        try {
            capturedOutput([&] { install(package, options); });
            return "accepted";
        } catch (const sdbus::Error &error) {
            // Only D-Bus errors become an outcome; another kind of exception leaves the function
            // and fails the test.
            return error.getName() + " " + stepText(log().substr(logged));
        }
    }

    /// The package's entry in the signature database and its source in the trusted-sources store,
    /// "none" for each that it lacks.
    static std::string recordedAndBound(const std::string &id)
    {
        // Both stores are opened anew on each call, so the result reflects what the daemon has
        // written by now. A package that is in the signature database but has no source gives
        // "recorded none".
        const Core::Configuration configuration;
        Core::TrustedSources::SQLiteDatabase store(configuration);
        // The source is asked for only when a binding exists, and "none" stands in otherwise.
        const std::string bound = store.isPackageBound(id) ? store.packageSource(id).keyId : "none";
        return (Core::PKM::openSignatureDatabase().packageExists(id) ? "recorded" : "none") + std::string(" ") + bound;
    }

    /// Starts the daemon seeing the users "alice" and "bob" in the group "users", with homes in the
    /// scratch root.
    void startDaemonWithUsers()
    {
        for (const char *home : {"/home/alice", "/home/bob"})
            fs::create_directories(root(home));
        // The preloaded nss_wrapper library answers the daemon's user and group lookups from these
        // two files instead of the machine's own. The variables take effect at process start, so
        // they have to be passed to startDaemon().
        Process::Options options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", root.write("nss/passwd", "root:x:0:0::/root:/bin/sh\n"
                                                                       "alice:x:1001:100::/home/alice:/bin/sh\n"
                                                                       "bob:x:1002:100::/home/bob:/bin/sh\n")
                                                  .string()},
                       {"NSS_WRAPPER_GROUP", root.write("nss/group", "root:x:0:\nusers:x:100:alice,bob\n").string()}};
        startDaemon(PKM_DAEMON_PROGRAM, options);
    }

    bool present(const std::string &path) const { return entryPresent(root.path(), path); }

    /// The text of the error that failed the preparation, as the daemon logged it.
    static std::string stepText(const std::string &log)
    {
        // A failed preparation takes two log entries: the marker line, then an "[E] " line with
        // the step's own text. From "[E] Can not prepare package: x" followed by "[E] Developer
        // key was superseded" the result is "Developer key was superseded".
        const std::string marker = "[E] Can not prepare package: ";
        const std::size_t at = log.find(marker);
        if (at == std::string::npos)
            return "(no preparation failure in the log)";
        // The search begins at the end of the marker line, so that the marker's own "[E] " is not
        // found again. The 4 is the length of "[E] ".
        const std::size_t text = log.find("[E] ", log.find('\n', at)) + 4;
        return log.substr(text, log.find('\n', text) - text);
    }
};

} // namespace

TEST_F(DaemonPackageSteps, EachPreExtractCheckRefusesAFreshInstallWithItsCode)
{
    // The daemon is told that it runs on aarch64, which makes the x86_64 package below a foreign
    // one while the noarch package still fits.
    root.write("etc/rpm/platform", "aarch64-tuvo-linux\n");
    startDaemon();
    // Each case has its own package id, so all of them are fresh installations and an accepted one
    // does not turn a later one into an upgrade. The two cases with the organisation ru.zyl differ
    // in the developer's subgroup, and that decides between refusal and acceptance.
    const struct {
        std::string name;
        fs::path package;
        std::string expected;
    } cases[] = {
        {"a noarch package", signedPackage(applicationSpec("ru.example.notes")), "accepted"},
        {"a package for another architecture",
         signedPackage(applicationSpec("ru.example.native", "1.0", "ru.example", "native")),
         "ru.zyl.PKM.Error.BadPackageArchitecture Package has unsupported architecture: x86_64"},
        {"the reserved organisation for a regular developer",
         signedPackage(applicationSpec("ru.example.reserved", "1.0", "ru.zyl")),
         "ru.zyl.PKM.Error.PackageHasDisallowedOrgname Package has a disallowed organization name: ru.zyl"},
        {"the reserved organisation for a system application",
         signedPackage(applicationSpec("ru.example.system", "1.0", "ru.zyl"), "systemapp"), "accepted"},
        {"a disallowed subgroup", signedPackage(applicationSpec("ru.example.substitute"), "substitutecomponent"),
         "ru.zyl.PKM.Error.DisallowedDeveloperSubgroup The package has a developer signature with a disallowed "
         "subgroup: substitutecomponent"},
        {"a system package", signedPackage(applicationSpec("ru.example.platform"), "system"),
         "ru.zyl.PKM.Error.SystemPackageInstallationAttempt System package installation is not allowed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(c.package), c.expected) << c.name << "\n" << log();
}

TEST_F(DaemonPackageSteps, TheSignatureDatabaseJudgesEveryLaterVersionByItsDeveloper)
{
    startDaemon();
    const auto notes = [](const std::string &version) { return applicationSpec("ru.example.notes", version); };
    ASSERT_EQ(outcome(signedPackage(notes("1.0"), "regular", "alice")), "accepted");

    // The package carries no signature by the earlier key "alice", so nothing links the new
    // developer to the recorded one.
    EXPECT_EQ(outcome(signedPackage(notes("2.0"), "regular", "mallory")),
              "ru.zyl.PKM.Error.DeveloperMismatch Developer certificate mismatch");
    EXPECT_EQ(outcome(signedPackage(notes("2.0"), "regular", "alice-2", {"alice"})), "accepted");
    // The call is answered before the upgrade is complete. The next check needs version 2.0 in
    // place, with "alice-2" as the current developer.
    EXPECT_TRUE(waitFor([&] { return package("ru.example.notes")->at("general.version") == "2.0-1"; }));
    // The rotation works in one direction: once "alice-2" has taken over, the key that was valid
    // for 1.0 is refused.
    EXPECT_EQ(outcome(signedPackage(notes("3.0"), "regular", "alice")),
              "ru.zyl.PKM.Error.DeveloperKeySuperseded Developer key was superseded");

    // The test process writes to the database while the daemon is running, and the next
    // installation must respect the entry without a restart. The package below would otherwise be
    // a proper successor of 2.0.
    Core::PKM::openSignatureDatabase().blacklistKey(keyIdOf(TestPki::shared().developer("regular", "alice-2")));
    EXPECT_EQ(outcome(signedPackage(notes("3.0"), "regular", "alice-2", {"alice"})),
              "ru.zyl.PKM.Error.DeveloperKeyBlacklisted Developer key was blacklisted");
    // The bracketed text comes from stepText() and shows that the missing signature is refused
    // without a logged preparation failure, unlike the refusals above.
    EXPECT_EQ(outcome(unsignedPackage(applicationSpec("ru.example.unsigned"))),
              "ru.zyl.PKM.Error.MissingDeveloperSignature (no preparation failure in the log)");
}

TEST_F(DaemonPackageSteps, AnExclusiveProfileHoldsOnePackageThatMayStillBeUpgraded)
{
    startDaemon();
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.guard"), "mdm")), "accepted");

    // Another id with the same profile is refused, whereas a new version of the installed id
    // passes and so does a package with the profile "antivirus". The limit therefore holds per
    // profile and does not count the package that is being replaced.
    EXPECT_EQ(outcome(signedPackage(applicationSpec("ru.example.warden"), "mdm")),
              "ru.zyl.PKM.Error.PackageProfileConflict A package with mdm profile is already installed");
    EXPECT_EQ(outcome(signedPackage(applicationSpec("ru.example.guard", "2.0"), "mdm")), "accepted");
    EXPECT_EQ(outcome(signedPackage(applicationSpec("ru.example.scanner"), "antivirus")), "accepted");
}

TEST_F(DaemonPackageSteps, PreInstallStepsBindAndRecordThePackageAndItsRemovalRevertsThem)
{
    startDaemon();
    const std::string source = keyIdOf(TestPki::shared().source());
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.notes"))), "accepted");
    // Checked right after the reply without waiting: the record and the binding must exist by the
    // time the installation is answered.
    EXPECT_EQ(recordedAndBound("ru.example.notes"), "recorded " + source);

    capturedOutput([&] { remove("ru.example.notes"); });
    EXPECT_EQ(recordedAndBound("ru.example.notes"), "none none");
}

TEST_F(DaemonPackageSteps, AKernelWithoutImaKeyringFailsTheInstallAndRevertsItsSteps)
{
    // With this directory in the scratch root the installation tries to load the developer
    // certificate into the .ima keyring, and the step fails because there is no such keyring.
    fs::create_directories(root("/sys/kernel/security/ima"));
    startDaemon();

    EXPECT_EQ(outcome(signedPackage(applicationSpec("ru.example.notes"))),
              "ru.zyl.PKM.Error.Internal Couldn't insert package developer certificate into IMA keyring");
    EXPECT_NE(log().find("[E] The .ima keyring was not found\n"), std::string::npos) << log();
    // A failed installation must leave neither a signature record nor a source binding, just as if
    // the package had been removed.
    EXPECT_EQ(recordedAndBound("ru.example.notes"), "none none");
    EXPECT_FALSE(package("ru.example.notes"));
}

TEST_F(DaemonPackageSteps, KeyRotationMovesDataAndRemovalDeletesItForEveryUser)
{
    startDaemonWithUsers();
    const auto notes = [](const std::string &version) { return applicationSpec("ru.example.notes", version); };
    ASSERT_EQ(outcome(signedPackage(notes("1.0"), "regular", "alice")), "accepted");
    const std::string oldKey = keyIdOf(TestPki::shared().developer("regular", "alice"));
    const std::string newKey = keyIdOf(TestPki::shared().developer("regular", "alice-2"));
    // These directories are named after the organisation and the developer's key id, so a change
    // of key would cut the application off from its data unless the upgrade moves it. The entries
    // cover two users and the shared tree.
    createEntries(root.path(), {"/home/alice/.config/ru.example/" + oldKey + "/common/settings",
                                "/home/bob/.cache/ru.example/" + oldKey + "/common/cache",
                                "/srv/shared/ru.example/" + oldKey + "/common/shared"});

    ASSERT_EQ(outcome(signedPackage(notes("2.0"), "regular", "alice-2", {"alice"})), "accepted");
    // The data may still be on the move when the call returns, so the test waits for the upgrade's
    // registry event before it looks at the new paths.
    ASSERT_TRUE(waitFor([&] { return lastRegistryEvent("ru.example.notes") == "1"; })) << log();
    for (const auto &moved : std::vector<std::string>{"/home/alice/.config/ru.example/" + newKey + "/common/settings",
                                                      "/home/bob/.cache/ru.example/" + newKey + "/common/cache",
                                                      "/srv/shared/ru.example/" + newKey + "/common/shared"})
        EXPECT_TRUE(present(moved)) << moved << "\n" << log();

    // These paths are named after the application rather than the key. They are spread over both
    // users and the shared tree, so that a removal which handled just one user or one kind of
    // directory would be noticed.
    const std::vector<std::string> data = {
        "/home/alice/.local/share/ru.example/notes/", "/home/bob/.config/ru.example/notes/",
        "/home/alice/.cache/ru.example/notes/",       "/home/bob/.softhsm/tokens/ru.example.notes/",
        "/home/sstore/bob/ru.example.notes/",         "/srv/shared/ru.example/notes/"};
    createEntries(root.path(), data);
    // This belongs to another application of the same organisation and must survive, which shows
    // that the removal does not delete the whole ru.example directory.
    createEntries(root.path(), {"/home/alice/.config/ru.example/tasks/"});
    capturedOutput([&] { remove("ru.example.notes"); });
    for (const auto &path : data)
        EXPECT_FALSE(present(path)) << path;
    EXPECT_TRUE(present("/home/alice/.config/ru.example/tasks/"));
}

TEST_F(DaemonPackageSteps, RemovingTheBrowserRemovesOnlyWebApplications)
{
    startDaemon();
    // The flag travels as extra database data given by the installing caller; it is not part of
    // the package itself.
    const auto webApplication = [](const std::string &flag) {
        return Options{
            {"ExtraDatabaseData", sdbus::Variant(std::map<std::string, std::string>{{"metadata.webpwa", flag}})}};
    };
    // The organisation ru.zyl is refused for regular developers, so the browser has to be signed
    // as a system application.
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.zyl.pagecraft", "1.0", "ru.zyl"), "systemapp")), "accepted");
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.mail")), webApplication("true")), "accepted");
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.maps")), webApplication("true")), "accepted");
    // The flag is compared exactly: "TRUE" does not mark a web application, so this package has to
    // outlive the browser.
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.news")), webApplication("TRUE")), "accepted");
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.notes"))), "accepted");

    capturedOutput([&] { remove("ru.zyl.pagecraft"); });

    for (const char *gone : {"ru.zyl.pagecraft", "ru.example.mail", "ru.example.maps"})
        EXPECT_FALSE(package(gone)) << gone;
    for (const char *kept : {"ru.example.news", "ru.example.notes"})
        EXPECT_TRUE(package(kept)) << kept;
}

TEST_F(DaemonPackageSteps, AMistypedKeepUserDataIsRefusedAndAnUnknownOptionIsIgnoredWithAnEscapedLine)
{
    // Developer mode is what lets a removal keep the user's data.
    const StandIn developerMode("developermode-standin", systemBus().address(), "ru.zyl.developermode",
                                R"({"methods": {"IsEnabled": {"reply": true}}})");
    startDaemonWithUsers();
    ASSERT_EQ(outcome(signedPackage(applicationSpec("ru.example.notes"))), "accepted");
    const std::vector<std::string> data = {"/home/alice/.local/share/ru.example/notes/settings",
                                           "/home/sstore/bob/ru.example.notes/", "/srv/shared/ru.example/notes/"};
    createEntries(root.path(), data);

    // The inner quotes make the value a string variant instead of a boolean. The request has to be
    // refused before anything is deleted, so both the package and its data are checked afterwards.
    const auto refused = gdbusCall("ru.zyl.PKM.Remove", {"ru.example.notes", "{'KeepUserData': <'true'>}"});
    EXPECT_EQ(errorNameOf(refused), "ru.zyl.PKM.Error.InvalidArguments") << refused.err;
    EXPECT_TRUE(package("ru.example.notes")) << log();
    for (const auto &path : data)
        EXPECT_TRUE(present(path)) << path;

    // A caller that knows a newer option still gets its removal.
    const auto removed = Process::run({"/usr/bin/python3", "-c", R"(
import dbus
dbus.SystemBus().call_blocking("ru.zyl.PKM", "/ru/zyl/PKM", "ru.zyl.PKM", "Remove", "sa{sv}",
    ("ru.example.notes", {"KeepUserData": dbus.Boolean(True), "Newer\x1b[2J\nOption\x07": dbus.Int32(1)}))
)"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err << log();
    EXPECT_FALSE(package("ru.example.notes"));
    // The package is gone but the data stays, which proves that the correctly typed KeepUserData
    // was still honoured next to the unknown option.
    for (const auto &path : data)
        EXPECT_TRUE(present(path)) << path;
    // Control characters in the option name are logged as text: escape becomes \x1b, the line
    // break \x0a and the bell \x07. This way a caller cannot begin a new log line with a name of
    // its choosing. KeepUserData is a known option and is not listed.
    EXPECT_NE(log().find("[W] Ignoring the unknown options of Remove from uid 0: Newer\\x1b[2J\\x0aOption\\x07\n"),
              std::string::npos)
        << log();
}
