#include "core/tests/FakePkm.h"
#include "core/tests/FakeRuntimeManager.h"

#include "Controller.h"
#include "HooksDBusInterface.h"
#include "MarketDBusInterface.h"
#include <caller/SdbusCallers.h>

#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/ViewerPackages.h"
#include "support/WaitFor.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/xattr.h>
#include <unistd.h>

using Daemon::Market::DBusOperation;
using Daemon::Market::DBusPackage;
using TestSupport::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char *ClientId = Daemon::Market::DBusInterface::FrontEndApplicationId;
// While some connection owns this name, it receives the status signals instead of the unique name
// that made the call.
const std::string ConnectionName = std::string(ClientId) + ".PKM.Connection";
// Holds all four keys that toDBusPackage requires; without one of them the package would be left
// out of the "Packages" list.
const PackageRecord ViewerRecord{{"general.id", TestSupport::kViewerId},
                                 {"general.version", "1.0-3"},
                                 {"certificate.subgroup", "regular"},
                                 {"certificate.id", "0a1b"}};

/// A store client's connection, recording the status signals that reach it.
class Client {
public:
    // Without a name the connection has only its unique one. The handlers are registered before
    // the loop starts, so no signal is dispatched while its handler is still missing.
    explicit Client(const std::string &wellKnownName = {})
        : m_connection(wellKnownName.empty() ? sdbus::createSessionBusConnection()
                                             : sdbus::createSessionBusConnection(wellKnownName))
        , m_store(sdbus::createProxy(*m_connection, "ru.zyl.Market", "/ru/zyl/Market"))
    {
        m_store->uponSignal("OperationStatusChanged")
            .onInterface("ru.zyl.Market")
            .call([this](const DBusOperation &op) {
                // Runs on the event loop's thread while the test thread may be reading the same
                // list.
                std::lock_guard lock(m_mutex);
                m_statuses.push_back(op.get<0>().substr(0, 8) + " " + std::to_string(op.get<3>()) + " " +
                                     std::to_string(op.get<4>()));
            });
        m_store->uponSignal("PackageInstalled").onInterface("ru.zyl.Market").call([this](const DBusPackage &package) {
            std::lock_guard lock(m_mutex);
            m_installed.push_back(package.get<0>());
        });
        m_store->finishRegistration();
        m_connection->enterEventLoopAsync();
    }

    // Stops the loop before any member goes: the handlers use the mutex and the vectors, which are
    // destroyed ahead of the connection.
    ~Client() { m_connection->leaveEventLoop(); }

    std::string uniqueName() const { return m_connection->getUniqueName(); }

    // Blocks until the store answers, and lets the sdbus::Error of a refusal through. It suits
    // only methods that return an operation; Start and Restart return nothing and are called
    // through store().
    DBusOperation call(const std::string &method, const std::string &argument)
    {
        DBusOperation operation;
        m_store->callMethod(method).onInterface("ru.zyl.Market").withArguments(argument).storeResultsTo(operation);
        return operation;
    }

    // Reading has an effect: the completed operations are handed over with the answer and are
    // missing from the next one, so a test that needs them twice must keep the result.
    std::map<std::string, sdbus::Variant> properties()
    {
        std::map<std::string, sdbus::Variant> result;
        m_store->callMethod("GetAllProperties").onInterface("ru.zyl.Market").storeResultsTo(result);
        return result;
    }

    /// The error name and message of a failing call.
    std::string failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const sdbus::Error &error) {
            return error.getName() + ": " + error.getMessage();
        }
        return "no error";
    }

    sdbus::IProxy &store() { return *m_store; }

    // Returns a copy made under the lock, so the caller can compare or print it while further
    // signals arrive.
    std::vector<std::string> statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }

    std::vector<std::string> installed()
    {
        std::lock_guard lock(m_mutex);
        return m_installed;
    }

private:
    // Declared before the proxy that is created from it, so it is built first and destroyed after
    // it.
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IProxy> m_store;
    std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_installed;
};

// Builds the text a Client records for a status signal. For an operation whose id begins with
// "1a2b3c4d", status 101 and error 13 give "1a2b3c4d 101 13".
std::string statusOf(const DBusOperation &operation, int status, int error = 0)
{
    return operation.get<0>().substr(0, 8) + " " + std::to_string(status) + " " + std::to_string(error);
}

/// The store's two objects in this process over a scripted package manager and runtime manager;
/// every connection of this process is identified as the client application.
class MarketDBusInterfaceTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        // The private bus has to exist first: identifyAs asks for its address, and the connections
        // below are made on it.
        PrivateBusTest::SetUp();
        // Both files lie under PKM_ROOT_FS. The properties are expected to report "aarch64", the
        // part before the first dash, as Architecture, and VERSION_ID as TalvorVersion.
        root.write("etc/rpm/platform", "aarch64-talvor-linux\n");
        root.write("etc/os-release", "NAME=Talvor\nVERSION_ID=5.1.0\n");
        identifyAs(ClientId);
        // On the bus before the controller and the hooks object are built, because the daemon
        // cannot start without a package manager that answers.
        pkm = std::make_unique<StoreTests::FakePkm>();
        runtime = std::make_unique<StoreTests::FakeRuntimeManager>();
        connection = sdbus::createSessionBusConnection("ru.zyl.Market");
        controller = std::make_unique<Core::Controller>(
            sdbus::createProxy(*connection, "ru.zyl.Launchwright", "/ru/zyl/Launchwright/Intents1"),
            sdbus::createProxy(*connection, "ru.zyl.Launchwright", "/ru/zyl/Launchwright/Control1"));
        callers = std::make_unique<Caller::SdbusCallers>(*connection);
        hooks = std::make_unique<Daemon::PKM::Hooks::DBusInterface>(*connection, "/ru/zyl/PKM/Hooks", *controller,
                                                                    *callers);
        store = std::make_unique<Daemon::Market::DBusInterface>(*connection, "/ru/zyl/Market", *controller);
        // Started last, so that no call is dispatched while some of the objects are still missing.
        connection->enterEventLoopAsync();
    }

    void TearDown() override
    {
        // Ends dispatching first, so no handler can run on an object that the following lines
        // destroy. The store goes before the controller it holds a reference to.
        connection->leaveEventLoop();
        store.reset();
        hooks.reset();
        callers.reset();
        // Without the package manager a call still running fails at once instead of timing out.
        pkm.reset();
        controller.reset();
        runtime.reset();
        identify.reset();
        PrivateBusTest::TearDown();
    }

    /// Has the identification service name every connection of this process as the application.
    void identifyAs(const std::string &applicationId)
    {
        identify.reset();
        const fs::path program = files.write(applicationId, "#!/bin/sh\n", fs::perms(0755));
        ASSERT_EQ(::setxattr(program.c_str(), "security.appid", applicationId.data(), applicationId.size(), 0), 0);
        // Maps this test's own executable to the program just written, whose attribute carries the
        // application id. As all the clients live in this process, they all change identity
        // together.
        identify = std::make_unique<TestSupport::StandIn>(
            "appidentify-standin", sessionBus().address(), "ru.zyl.am",
            R"({"identities": [{"runningExecutable": ")" + fs::read_symlink("/proc/self/exe").string() +
                R"(", "executablePath": ")" + program.string() + R"("}]})");
    }

    // Throws when the key is absent or holds another type, which fails the test rather than
    // passing as an empty list.
    static std::vector<DBusOperation> operationsIn(const std::map<std::string, sdbus::Variant> &properties,
                                                   const std::string &key)
    {
        return properties.at(key).get<std::vector<DBusOperation>>();
    }

    // Each directory is declared before the variable that takes its path. Both variables are set
    // when the fixture is constructed, thus before SetUp builds anything that might read them.
    TestSupport::TempDir root{"store-root"};
    TestSupport::ScopedEnv rootVariable{"PKM_ROOT_FS", root.path().string()};
    TestSupport::TempDir home{"store-home"};
    TestSupport::ScopedEnv homeVariable{"HOME", home.path().string()};
    TestSupport::TempDir files;
    std::unique_ptr<TestSupport::StandIn> identify;
    std::unique_ptr<StoreTests::FakePkm> pkm;
    std::unique_ptr<StoreTests::FakeRuntimeManager> runtime;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<Core::Controller> controller;
    std::unique_ptr<Caller::SdbusCallers> callers;
    std::unique_ptr<Daemon::PKM::Hooks::DBusInterface> hooks;
    std::unique_ptr<Daemon::Market::DBusInterface> store;
};

TEST_F(MarketDBusInterfaceTest, InstallReportsItsStatusesToTheCallerAndHandsTheFinishedOperationOverOnce)
{
    Client client;
    const auto package = TestSupport::signedViewer("1.0");
    const auto install = client.call("Install", package.string());
    EXPECT_EQ(install.get<0>().size(), 36u);
    EXPECT_EQ(install.get<1>(), TestSupport::kViewerId);
    EXPECT_EQ((std::tuple{install.get<2>(), install.get<3>(), install.get<4>()}), (std::tuple{0, 0, 0}));
    // The package manager has the call but has not answered, so the operation must still be listed
    // as running.
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    EXPECT_EQ(operationsIn(client.properties(), "Operations").size(), 1u);

    pkm->reply();
    const std::vector<std::string> expected{statusOf(install, 0), statusOf(install, 10), statusOf(install, 100)};
    EXPECT_TRUE(waitFor([&] { return client.statuses() == expected; })) << testing::PrintToString(client.statuses());

    // Kept in a variable because this call hands the completed operation over; the second call
    // further down must find none.
    const auto first = client.properties();
    EXPECT_EQ(first.at("Architecture").get<std::string>(), "aarch64");
    EXPECT_EQ(first.at("TalvorVersion").get<std::string>(), "5.1.0");
    EXPECT_TRUE(operationsIn(first, "Operations").empty());
    ASSERT_EQ(operationsIn(first, "CompletedOperations").size(), 1u);
    EXPECT_EQ(operationsIn(first, "CompletedOperations").front(),
              (DBusOperation{install.get<0>(), install.get<1>(), 0, 100, 0}));
    EXPECT_TRUE(operationsIn(client.properties(), "CompletedOperations").empty());

    // The package manager's signal is re-emitted, and the package counts as installed from then on.
    pkm->emitPackageInstalled(ViewerRecord);
    EXPECT_TRUE(waitFor([&] { return client.installed() == std::vector<std::string>{TestSupport::kViewerId}; }));
    // The same file gave type 0 above and gives 1 now, since the package has been installed in the
    // meantime.
    EXPECT_EQ(client.call("Install", package.string()).get<2>(), 1);
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    pkm->reply();
    EXPECT_EQ(client.properties().at("Packages").get<std::vector<DBusPackage>>().size(), 1u);
}

TEST_F(MarketDBusInterfaceTest, FailedPropertiesCallLeavesTheCompletedOperationsForTheNextCall)
{
    Client client;
    pkm->emitPackageInstalled(ViewerRecord);
    // Remove refuses a package that the controller does not list, so the signal must have been
    // taken in before the call.
    ASSERT_TRUE(waitFor([&] { return controller->installedPackages().size() == 1; }));
    const auto remove = client.call("Remove", TestSupport::kViewerId);
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    // The package manager's refusal ends the operation with status 101, and its error name becomes
    // error 13 in the struct.
    pkm->reply("ru.zyl.PKM.Error.UnauthorizedAccess", "not an administrator");
    ASSERT_TRUE(waitFor([&] { return client.statuses().size() == 3; }));
    EXPECT_EQ(client.statuses().back(), statusOf(remove, 101, 13));

    // Makes GetAllProperties fail on the version. The completed operation must not be used up by
    // an answer that never reached the client.
    fs::remove(root / "etc/os-release");
    EXPECT_EQ(client.failure([&] { client.properties(); }),
              "ru.zyl.Market.Error: Failed to retrieve the operating system version");
    root.write("etc/os-release", "VERSION_ID=5.1.0\n");
    EXPECT_EQ(operationsIn(client.properties(), "CompletedOperations").size(), 1u);
}

TEST_F(MarketDBusInterfaceTest, FailuresCarryTheStoresErrorNameAndTheFailedStep)
{
    Client client;
    // A readable file that is no package; the missing file in the next case must give the same
    // message, so both fail at the same step.
    const fs::path text = files.write("notes.rpm", "not a package\n");
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { client.call("Remove", "ru.example.unknown"); }, "ru.zyl.Market.Error: The package does not exist"},
        {[&] { client.call("Install", text.string()); },
         "ru.zyl.Market.Error: Failed to retrieve id from the rpm package"},
        {[&] { client.call("Install", (files / "missing.rpm").string()); },
         "ru.zyl.Market.Error: Failed to retrieve id from the rpm package"},
        {[&] {
             client.store()
                 .callMethod("Restart")
                 .onInterface("ru.zyl.Market")
                 .withArguments(std::string("ru.example.stopped"));
         },
         "ru.zyl.Market.Error: Failed to restart application"},
    };
    for (const auto &[call, expected] : cases)
        EXPECT_EQ(client.failure(call), expected);
    // A call that fails this way queues nothing, so no status signal may have gone out.
    EXPECT_TRUE(client.statuses().empty());

    identify.reset();
    EXPECT_EQ(client.failure([&] { client.properties(); }),
              "ru.zyl.Market.Error: Couldn't determinate operation initiator");
}

TEST_F(MarketDBusInterfaceTest, StartAndRestartGoThroughTheRuntimeManager)
{
    Client client;
    client.store().callMethod("Start").onInterface("ru.zyl.Market").withArguments(std::string("ru.example.viewer"));
    client.store().callMethod("Restart").onInterface("ru.zyl.Market").withArguments(std::string("ru.example.viewer"));
    // Restart has already been answered here. Its second half, the new Start, follows only once
    // the runtime manager reports the application's end.
    runtime->terminated("ru.example.viewer");
    const std::vector<std::string> expected{"Start ru.example.viewer", "Terminate ru.example.viewer",
                                            "Start ru.example.viewer"};
    EXPECT_TRUE(waitFor([&] { return runtime->calls() == expected; })) << testing::PrintToString(runtime->calls());
}

TEST_F(MarketDBusInterfaceTest, AnApplicationOtherThanTheFrontEndMayOnlyRestartItself)
{
    Client client;
    pkm->emitPackageInstalled(ViewerRecord);
    ASSERT_TRUE(waitFor([&] { return controller->installedPackages().size() == 1; }));
    // The client has made no call yet, so the store meets this connection for the first time as
    // the viewer.
    identifyAs(TestSupport::kViewerId);
    // Refused before the file is read: no package needs to be there.
    const std::string package = (files / "viewer.rpm").string();
    // Returns a callable instead of calling at once. Method and argument are captured by value, as
    // the callable outlives them; the client is captured by reference.
    const auto call = [&](const std::string &method, const std::string &argument) {
        return [&client, method, argument] {
            client.store().callMethod(method).onInterface("ru.zyl.Market").withArguments(argument);
        };
    };
    const std::vector<std::pair<std::function<void()>, std::string>> refused{
        {call("Install", package), "Install"},
        {call("Remove", TestSupport::kViewerId), "Remove"},
        {call("Start", TestSupport::kViewerId), "Start"},
        {call("Restart", "ru.example.other"), "Restart"},
    };
    for (const auto &[request, method] : refused)
        EXPECT_EQ(client.failure(request),
                  "org.freedesktop.DBus.Error.AccessDenied: Client not allowed to call " + method);

    // The package named is the caller's own, the one case in which Restart admits an application
    // other than the front end. Only "Terminate" is expected, as the application's end is never
    // reported here.
    EXPECT_EQ(client.failure(call("Restart", TestSupport::kViewerId)), "no error");
    EXPECT_TRUE(waitFor([&] { return runtime->calls() == std::vector<std::string>{"Terminate ru.example.viewer"}; }))
        << testing::PrintToString(runtime->calls());
    // Reading the properties stays open to this application, and shows together with the next two
    // checks that no refused call queued an operation.
    EXPECT_TRUE(operationsIn(client.properties(), "Operations").empty());
    EXPECT_TRUE(pkm->received().empty());
    EXPECT_TRUE(client.statuses().empty());
}

TEST_F(MarketDBusInterfaceTest, StatusSignalsFollowTheConnectionNameWhileItHasAnOwner)
{
    Client client;
    // Never calls the store: it only owns the name and listens, while the operations are all
    // requested by the other client.
    auto named = std::make_unique<Client>(ConnectionName);
    const auto package = TestSupport::signedViewer("1.0").string();
    const auto running = client.call("Install", package);
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    // The running operation's 10 leaves the store's outbox after the package manager was called:
    // wait for it, so that the next install's 0 comes after it.
    const std::vector runningStarted{statusOf(running, 0), statusOf(running, 10)};
    ASSERT_TRUE(waitFor([&] { return named->statuses() == runningStarted; }))
        << testing::PrintToString(named->statuses());
    // Gets 0 but not 10, because the running operation still occupies the package manager.
    const auto queued = client.call("Install", package);
    const std::vector beforeReconnecting{statusOf(running, 0), statusOf(running, 10), statusOf(queued, 0)};
    EXPECT_TRUE(waitFor([&] { return named->statuses() == beforeReconnecting; }))
        << testing::PrintToString(named->statuses());

    // The client comes back under a new unique name and asks again: the signals still reach it.
    named.reset();
    // The new client starts with an empty list, so the expectations below contain only what was
    // sent after the reconnection.
    named = std::make_unique<Client>(ConnectionName);
    client.properties();
    // Finishes the running operation, which lets the queued one start: one reply brings a 100 and
    // a 10.
    pkm->reply();
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    // Status 0 goes out before the reply, the others from the store's outbox: only each
    // operation's own statuses keep their order, so the next install waits for the earlier ones.
    const std::vector beforeNextInstall{statusOf(running, 100), statusOf(queued, 10)};
    EXPECT_TRUE(waitFor([&] { return named->statuses() == beforeNextInstall; }))
        << testing::PrintToString(named->statuses());
    const auto last = client.call("Install", package);
    const std::vector afterReconnecting{statusOf(running, 100), statusOf(queued, 10), statusOf(last, 0)};
    EXPECT_TRUE(waitFor([&] { return named->statuses() == afterReconnecting; }))
        << testing::PrintToString(named->statuses());

    // Once nobody owns the name, the unique name the client called from gets them; a call made
    // after the release is served after the bus told the store about it.
    named.reset();
    // The call is expected to fail and its result is ignored; it is made only for the ordering
    // described above.
    client.failure([&] { client.call("Remove", "ru.example.unknown"); });
    pkm->reply();
    // The second reply is meant for the last operation, which reaches the package manager only
    // after the queued one has finished.
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    pkm->reply();
    const std::vector afterRelease{statusOf(queued, 100), statusOf(last, 10), statusOf(last, 100)};
    // Comparing the whole list also shows that nothing sent earlier, while the name had an owner,
    // reached this client.
    EXPECT_TRUE(waitFor([&] { return client.statuses() == afterRelease; }))
        << testing::PrintToString(client.statuses());
}

TEST_F(MarketDBusInterfaceTest, OperationsFailedAtShutdownAreStoredAfterTheStoreObjectWent)
{
    Client client;
    const auto package = TestSupport::signedViewer("1.0");
    const auto running = client.call("Install", package.string());
    const auto queued = client.call("Install", package.string());
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    // Only the store object goes; the connection's loop and the controller keep working. TearDown
    // resets the same pointers again, which does nothing once they are empty.
    store.reset();
    pkm->reply();
    // The queued one runs next; without the package manager it fails at once.
    ASSERT_TRUE(waitFor([&] { return pkm->waiting() == 1; }));
    // Gone before the controller, so the call still pending fails at once and the queued operation
    // ends as a failure.
    pkm.reset();
    controller.reset();

    const auto directory = home / ".local/share/market/completed-operations" / ClientId;
    // Checked without polling: both files, each named after its operation's id, must have been
    // written by the time the controller is destroyed.
    EXPECT_TRUE(fs::exists(directory / running.get<0>()));
    EXPECT_TRUE(fs::exists(directory / queued.get<0>()));
    // Only what was reported before the store object went; the two operations' orders are their own.
    const std::set expected{statusOf(running, 0), statusOf(queued, 0), statusOf(running, 10)};
    EXPECT_TRUE(waitFor([&] {
        const auto seen = client.statuses();
        // The set ignores the order between the two operations; the size check catches a repeated
        // signal, which the set would hide.
        return std::set(seen.begin(), seen.end()) == expected && seen.size() == expected.size();
    })) << testing::PrintToString(client.statuses());
}

TEST_F(MarketDBusInterfaceTest, RemovalHookServesOnlyRemovalsAndKeepsOutsidePathsUntouched)
{
    // Joined to home/.local/share/market/completed-operations, the id "../../../.." climbs four
    // levels and arrives at home itself, where this file lies.
    const fs::path kept = home / "kept";
    std::ofstream(kept) << "x";
    auto hooksProxy = sdbus::createProxy(sdbus::createSessionBusConnection(), "ru.zyl.Market", "/ru/zyl/PKM/Hooks");
    // Neither id may lead to an error reply: the exception would not be caught here and would fail
    // the test.
    for (const std::string id : {"../../../..", "ru.example.never"})
        hooksProxy->callMethod("OnRemove").onInterface("ru.zyl.PKM.Hooks").withArguments(id);
    EXPECT_TRUE(fs::exists(kept));
    // Only OnRemove is served on this interface, so OnInstall has to fail with the bus's standard
    // error for an unknown method, not with one of the store's own.
    try {
        hooksProxy->callMethod("OnInstall")
            .onInterface("ru.zyl.PKM.Hooks")
            .withArguments(std::map<std::string, sdbus::Variant>{});
        FAIL() << "OnInstall answered";
    } catch (const sdbus::Error &error) {
        EXPECT_EQ(error.getName(), "org.freedesktop.DBus.Error.UnknownMethod");
    }
}

} // namespace
