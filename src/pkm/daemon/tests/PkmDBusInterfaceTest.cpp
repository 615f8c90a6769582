/*
 * Drives the package manager's D-Bus object from a client on the test's system bus and compares
 * the answers, error names and signals that come back. The fixture puts the object on one
 * connection and a proxy on another, both in this process, so environment changes made by a test
 * also reach the object. Method calls block until answered, while signals arrive separately in
 * SignalLog and have to be waited for. An upgrade is first staged and is finished when a test runs
 * the fixture's next queued task by hand.
 */
#include "PkmDBusInterface.h"

#include "support/ViewerPackages.h"
#include "controller/tests/ControllerFixture.h"
#include "validator/tests/ValidationRoot.h"

#include <sys/xattr.h>

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char *PkmBusName = "ru.zyl.PKM";
constexpr const char *PkmObjectPath = "/ru/zyl/PKM";
constexpr const char *PkmInterface = "ru.zyl.PKM";

using Options = std::map<std::string, sdbus::Variant>;
using Record = std::map<std::string, std::string>;

/// The signals of the interface as a client on the bus receives them.
class SignalLog {
public:
    void add(std::string entry)
    {
        // Signal handlers run on the proxy's event loop thread while the test reads on its own, so
        // the entries are touched under the lock.
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_condition.notify_all();
    }
    /// Waits until `count` signals came and returns them.
    std::vector<std::string> wait(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before sleeping, so signals that came earlier count too. After
        // ten seconds the wait gives up and returns what there is, and a missing signal shows as a
        // failed comparison instead of a hang.
        m_condition.wait_for(lock, 10s, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<std::string> m_entries;
};

// Builds on the controller fixture and adds the bus side: a worker for package tasks, the served
// object, a client proxy and a file that plays the store daemon's executable.
class PkmDBusInterface : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        root.write("etc/os-release", "NAME=Talvor\nVERSION_ID=5.1.0.1\n");
        // The viewer's %config file brings config() dependencies, which only a device in developer
        // mode takes.
        root.write(ValidationRoot::kDeveloperModeFile, "[developermode]\nvalidationEnabled=false\n");
        TestPki::shared().installAuthority(root.path());
        storeDaemon = root.write("usr/bin/store-daemon", "#!/bin/sh\n", fs::perms(0755));
        const std::string appId = "ru.zyl.market";
        // The attribute marks the file with an application id. The length leaves out the
        // terminating null, and writing in the security namespace needs privileges, so a run
        // without them stops here.
        ASSERT_EQ(::setxattr(storeDaemon.c_str(), "security.appid", appId.data(), appId.size(), 0), 0);

        server = sdbus::createSystemBusConnection(PkmBusName);
        // The object is set up before the event loop starts below, so no call can be handled while
        // it is half built.
        frontDoor =
            std::make_unique<Daemon::PKM::DBusInterface>(*server, PkmObjectPath, *packageTasks, *controller,
                                                         Notifier(sessionBuses.connector()),
                                                         configuration.pkmTempDirectory(), storeDaemon.string());
        server->enterEventLoopAsync();

        // The proxy takes over a connection of its own. Calls therefore cross the bus, and the
        // object sees a caller with its own unique name, which clientIsTheStoreDaemon() relies on.
        client = sdbus::createProxy(sdbus::createSystemBusConnection(), PkmBusName, PkmObjectPath);
        client->uponSignal("PackageInstalled").onInterface(PkmInterface).call([this](const Record &record) {
            signals.add("PackageInstalled " + record.at("general.id") + " " + record.at("general.version"));
        });
        client->uponSignal("PackageUpgraded").onInterface(PkmInterface).call([this](const Record &record) {
            signals.add("PackageUpgraded " + record.at("general.id") + " " + record.at("general.version"));
        });
        client->uponSignal("PackageRemoved").onInterface(PkmInterface).call([this](const std::string &id) {
            signals.add("PackageRemoved " + id);
        });
        // The handlers above take effect here, so they have to be registered first.
        client->finishRegistration();
    }

    // As in the daemon: the worker goes first, so that no task answers on a closed connection.
    void TearDown() override
    {
        packageTasks.reset();
        client.reset();
        // The loop stops before the object goes, so that no call is dispatched to a destroyed
        // object. The connection goes last because the object was built on it.
        server->leaveEventLoop();
        frontDoor.reset();
        server.reset();
        ControllerFixture::TearDown();
    }

    void install(const fs::path &package, const Options &options = {})
    {
        // The long timeout replaces the bus library's shorter default, since the answer comes
        // after the package has been worked on. A failure surfaces as sdbus::Error.
        client->callMethod("Install").onInterface(PkmInterface).withTimeout(60s).withArguments(package.string(), options);
    }

    void remove(const std::string &id, const Options &options = {})
    {
        client->callMethod("Remove").onInterface(PkmInterface).withTimeout(60s).withArguments(id, options);
    }

    Record getPackage(const std::string &id)
    {
        Record record;
        // An error answer throws before the record is returned, so callers that expect one wrap
        // this in errorOf().
        client->callMethod("GetPackage").onInterface(PkmInterface).withArguments(id).storeResultsTo(record);
        return record;
    }

    bool hasPendingUpgrade(const std::string &id)
    {
        bool result = false;
        client->callMethod("CheckPackageHasPendingUpgrade")
            .onInterface(PkmInterface)
            .withArguments(id)
            .storeResultsTo(result);
        return result;
    }

    /// The error name a call ends with; empty when it succeeds.
    template <typename Call>
    static std::string errorOf(Call &&call)
    {
        try {
            // Relies on capturedOutput() letting the exception through; it is turned into its name
            // below.
            capturedOutput(call);
        } catch (const sdbus::Error &e) {
            return e.getName();
        }
        return {};
    }

    /// Root and administrators are nobody: only the store daemon's identity counts.
    void withoutPrivilegedCallers()
    {
        // The variables stay changed until the members are destroyed with the fixture, so they
        // hold for the rest of the test.
        rootUser = std::make_unique<ScopedEnv>("PKM_ROOT_USER_ID", "4242424");
        administrators = std::make_unique<ScopedEnv>("PKM_ADMIN_GROUP_NAME", "no-such-group");
    }

    /// The identification service reports the test's client as the store daemon.
    void clientIsTheStoreDaemon()
    {
        // The answer pairs the client's unique bus name with the path of the marked file. The name
        // is read here, so the client must already be connected.
        identify =
            std::make_unique<StandIn>("appidentify-standin", systemBus().address(), "ru.zyl.am",
                                      R"({"identities": [{"busName": ")" + client->getConnection().getUniqueName() +
                                          R"(", "executablePath": ")" + storeDaemon.string() + R"("}]})");
    }

    fs::path storeDaemon;
    // Created with the fixture, because SetUp() hands a reference to it to the object.
    std::unique_ptr<Daemon::AsyncTaskProcessor> packageTasks = std::make_unique<Daemon::AsyncTaskProcessor>();
    std::unique_ptr<sdbus::IConnection> server;
    std::unique_ptr<Daemon::PKM::DBusInterface> frontDoor;
    std::unique_ptr<sdbus::IProxy> client;
    std::unique_ptr<StandIn> identify;
    std::unique_ptr<ScopedEnv> rootUser;
    std::unique_ptr<ScopedEnv> administrators;
    SignalLog signals;
};

} // namespace

TEST_F(PkmDBusInterface, InstallsASignedPackageThatQueriesThenShowAndRemovesIt)
{
    capturedOutput([&] { install(signedViewer("1.0")); });

    // The method's answer and the signal travel separately, so the signal is waited for. Comparing
    // the whole list also catches a surplus signal that has already come.
    EXPECT_EQ(signals.wait(1), std::vector<std::string>{"PackageInstalled ru.example.viewer 1.0-3"});
    const Record record = getPackage(kViewerId);
    EXPECT_EQ(record.at("general.version"), "1.0-3");
    EXPECT_EQ(record.at("general.orgname"), "ru.example");
    std::vector<Record> list;
    client->callMethod("GetPackageList").onInterface(PkmInterface).storeResultsTo(list);
    // With one package installed, the list has to hold exactly the record that GetPackage gives.
    EXPECT_EQ(list, std::vector<Record>{record});
    EXPECT_EQ(mappedVersion(root.path()), "1.0-3");

    capturedOutput([&] { remove(kViewerId); });

    // The log keeps its entries, so the removal is the second one and the wait asks for two.
    EXPECT_EQ(signals.wait(2).back(), "PackageRemoved ru.example.viewer");
    EXPECT_EQ(errorOf([&] { getPackage(kViewerId); }), "ru.zyl.PKM.Error.PackageNotExist");
    EXPECT_FALSE(fs::exists(root("/usr/share/ru.example.viewer")));
}

TEST_F(PkmDBusInterface, InstallingAnInstalledPackageAnswersOnceTheUpgradeIsStaged)
{
    capturedOutput([&] { install(signedViewer("1.0")); });
    // The runtime service now takes 600 seconds to report that the application has stopped, ten
    // times the 60-second call timeout. An install that waited for it would fail, so its return
    // shows that the answer comes earlier.
    restartRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 600000}}})");

    capturedOutput([&] { install(signedViewer("2.0")); });

    EXPECT_TRUE(hasPendingUpgrade(kViewerId));
    EXPECT_EQ(getPackage(kViewerId).at("general.version"), "2.0-3");
    // No upgrade signal yet: the log still holds just the first installation, although the record
    // already shows the new version.
    EXPECT_EQ(signals.wait(1), std::vector<std::string>{"PackageInstalled ru.example.viewer 1.0-3"});

    restartRuntimeService();
    // With the service answering promptly again, running the queued task completes the upgrade,
    // which brings the signal and clears the pending state.
    capturedOutput([&] { ASSERT_TRUE(tasks.runNext()); });

    EXPECT_EQ(signals.wait(2).back(), "PackageUpgraded ru.example.viewer 2.0-3");
    EXPECT_FALSE(hasPendingUpgrade(kViewerId));
    EXPECT_EQ(mappedVersion(root.path()), "2.0-3");
}

TEST_F(PkmDBusInterface, FailuresAnswerWithTheNameOfTheirCode)
{
    std::vector<std::string> failures;
    frontDoor->installFailed.connect(
        [&](const std::string &path, const Common::Error &error) { failures.push_back(path + " " + error.what()); });
    const fs::path missing = root / "missing.rpm";

    EXPECT_EQ(errorOf([&] { install(missing); }), "ru.zyl.PKM.Error.FileNotFound");
    EXPECT_EQ(failures.size(), 1u);
    // rfind() with position 0 looks at the start alone, so this checks that the entry begins with
    // the path, whatever message follows.
    EXPECT_EQ(failures.front().rfind(missing.string() + " ", 0), 0u) << failures.front();
    EXPECT_EQ(errorOf([&] { remove(kViewerId); }), "ru.zyl.PKM.Error.PackageNotExist");
    EXPECT_EQ(errorOf([&] {
                  // "x" has no dot, unlike "general.id", whose part before the dot is the section.
                  install(signedViewer("1.0"), {{"ExtraDatabaseData", sdbus::Variant(Record{{"x", "1"}})}});
              }),
              "ru.zyl.PKM.Error.InvalidArguments")
        << "extra data whose key has no section";
}

TEST_F(PkmDBusInterface, IdsThatCannotNameAPackageAreAnsweredAsMissingAndTouchNothing)
{
    // An id joined to the database directory unchecked would climb out of it and land here, where
    // a plausible package record is waiting to be found or deleted.
    const fs::path victim = configuration.pkmDatabaseDirectory() / "../../tmp/x";
    fs::create_directories(victim / "current");
    std::ofstream(victim / "current" / "talvor.pkg") << "[general]\nid=x\n";

    for (const std::string &id : std::vector<std::string>{"../../tmp/x", "..", "a/b", "x\ny"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(errorOf([&] { getPackage(id); }), "ru.zyl.PKM.Error.PackageNotExist");
        EXPECT_EQ(errorOf([&] { hasPendingUpgrade(id); }), "ru.zyl.PKM.Error.PackageNotExist");
        EXPECT_EQ(errorOf([&] { remove(id); }), "ru.zyl.PKM.Error.PackageNotExist");
    }
    EXPECT_TRUE(fs::exists(victim / "current" / "talvor.pkg"));
    // The runtime service received no call, so the bad ids were turned down before it was
    // involved.
    EXPECT_TRUE(calls(*runtime).empty());
}

TEST_F(PkmDBusInterface, PendingUpgradeCheckAnswersAMegabyteOrUnshowableIdAsEveryOtherEntryDoes)
{
    // The lengths are 1048576 and 256 bytes, the latter one more than a Linux file name may have.
    // The third id carries a control character that terminals take as the start of an escape
    // sequence.
    const std::vector<std::string> bad{std::string(1 << 20, 'a'), std::string(256, 'a'), "ru.example.\u009b2J"};
    for (const std::string &id : bad) {
        // Cuts the trace to twenty bytes, so a failure does not print the megabyte.
        SCOPED_TRACE(id.substr(0, 20));
        EXPECT_EQ(errorOf([&] { hasPendingUpgrade(id); }), "ru.zyl.PKM.Error.PackageNotExist");
        EXPECT_EQ(errorOf([&] { getPackage(id); }), "ru.zyl.PKM.Error.PackageNotExist");
        EXPECT_EQ(errorOf([&] { remove(id); }), "ru.zyl.PKM.Error.PackageNotExist");
    }
    // The longest id a package directory can have is only absent.
    EXPECT_FALSE(hasPendingUpgrade(std::string(255, 'a')));
    // For an id that is possible but absent the two calls differ: the pending check answers false,
    // while GetPackage reports a missing package.
    EXPECT_EQ(errorOf([&] { getPackage(std::string(255, 'a')); }), "ru.zyl.PKM.Error.PackageNotExist");
}

TEST_F(PkmDBusInterface, TheStoreDaemonMayOnlyInstallAndOnlyWithTheDefaultOptions)
{
    // Has to come first: otherwise the client could be accepted for its user or group and its
    // identity would not matter.
    withoutPrivilegedCallers();
    EXPECT_EQ(errorOf([&] { install(signedViewer("1.0")); }), "ru.zyl.PKM.Error.UnauthorizedAccess")
        << "an unknown caller";

    clientIsTheStoreDaemon();
    // The caller is now accepted, so the error changes from UnauthorizedAccess to
    // InvalidArguments: turning the prompt off departs from the defaults.
    EXPECT_EQ(errorOf([&] {
                  install(signedViewer("1.0"), {{"ShowPrompt", sdbus::Variant(false)}});
              }),
              "ru.zyl.PKM.Error.InvalidArguments");
    // Naming an option with its default value is no departure, so this install goes through.
    EXPECT_EQ(errorOf([&] { install(signedViewer("1.0"), {{"ShowPrompt", sdbus::Variant(true)}}); }), "");
    EXPECT_EQ(errorOf([&] { remove(kViewerId); }), "ru.zyl.PKM.Error.UnauthorizedAccess");
    // The package is still there, so the refused removal had no effect.
    EXPECT_TRUE(controller->isPackageInstalled(kViewerId));
}
