/*
 * Runs the daemon's objects on a private system bus and calls them mostly through gdbus processes
 * started under chosen users, groups and program paths, so that admission, replies and error texts
 * are tested as a client meets them. The daemon lives on the fixture's thread; the test thread
 * reaches it through the bus, the temporary files, a ready flag and a stop event. Set-up goes from
 * bus to mounts to files to thread, and tear-down ends the thread before the bus.
 */
#include "core/ConfigManager.h"
#include "core/Mediator.h"
#include "core/tests/SetguardFixtures.h"
#include "dbus/application/ObjectRegistry.h"

#include "support/OverlayMounts.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sdbus-c++/sdbus-c++.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <thread>
#include <unistd.h>

using namespace Setguard;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// A user who is neither root, nor the management account, nor the current user.
constexpr const char *Nobody = "65534";
// Stands for the device-management account: any account the test machine has.
constexpr const char *ManagementAccount = "daemon";
// Kept as text because it goes into setpriv's arguments. The daemon is given the account's name,
// so SetUp checks that name and number belong together.
constexpr const char *ManagementUid = "1";
// The current user, alice: an account the machine has, as the bus admits only callers it knows.
constexpr const char *AliceAccount = "bin";
constexpr const char *Alice = "2";

/// The daemon's objects, as the program makes them, on a private system bus over a configuration
/// manager on temporary files. org.test.app and org.test.my-app are managed; org.test.new has a
/// schema but is not installed yet. alice (uid 2) is the current user. Each application's program
/// is a copy of gdbus at its place, "/usr/bin/<id>", laid with /etc in a mount namespace of the
/// test's own.
class DaemonObjects : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // A skip returns from SetUp at once, but TearDown still runs and must cope with a thread
        // that was never started.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: callers run as other users";
        if (const passwd *account = ::getpwnam(ManagementAccount); !account || account->pw_uid != 1)
            GTEST_SKIP() << "needs the machine's account \"" << ManagementAccount << "\" with the user id "
                         << ManagementUid;
        if (const passwd *account = ::getpwnam(AliceAccount); !account || account->pw_uid != 2)
            GTEST_SKIP() << "needs the machine's account \"" << AliceAccount << "\" with the user id " << Alice;
        // Before the loop's thread: a mount namespace is entered by a process of one thread.
        if (const auto refused = mounts.overlay({"/usr/bin", "/etc"}); !refused.empty())
            GTEST_SKIP() << "needs overlay mounts: " << refused;
        // The copies have the same contents as gdbus and differ only in their path, so where the
        // tests below see different answers for the same user and group, the path is the cause.
        // org.test.new gets no copy, so its object is only introspected.
        for (const std::string id : {"org.test.app", "org.test.my-app"})
            fs::copy_file(gdbus(), "/usr/bin/" + id);
        // Alice's own values are written below this directory.
        fs::create_directories(dir / "home/alice");
        for (const std::string id : {"org.test.app", "org.test.my-app", "org.test.new"})
            dir.write("usr/share/" + id + "/setguard/configuration.xml", SetguardTest::TestSchema);
        // The list names two of the three applications that have a schema; org.test.new is missing
        // so that the install hook has something to add.
        dir.write("var/lib/setguard/config.txt", "org.test.app\norg.test.my-app\n");
        // Made, run and destroyed on one thread, as in the program: the loop belongs to its thread.
        loop = std::thread([this] {
            // An exception leaving a thread's function would end the whole test program. It is
            // kept as text instead, for SetUp to report.
            try {
                std::shared_ptr<Core::IUserManager> users = makeUsers();
                // Taken before the pointer is moved into the manager, because the registry factory
                // below still needs the same user manager.
                Core::IUserManager &currentUsers = *users;
                auto manager = std::make_unique<Core::ConfigManager>(std::make_shared<SetguardTest::TempLayout>(dir),
                                                                     std::move(users));
                auto connection = std::make_unique<Core::TimedConnection>(
                    sdbus::createSystemBusConnection("ru.zyl.Setguard"), std::chrono::seconds(2));
                // The idle end is the daemon's own test; here the fixture ends the loop when the
                // test is done instead of waiting out the interval.
                sd_event_source *stopSource = nullptr;
                // Added while the connection is still held here, before the mediator takes it. An
                // event counter stays readable until it is read, so even a stop written before
                // run() begins to wait ends the loop.
                if (sd_event_add_io(connection->loop(), &stopSource, stopEvent, EPOLLIN, &DaemonObjects::endLoop,
                                    nullptr) < 0)
                    throw std::runtime_error("Failed to watch the fixture's stop event");
                Core::Mediator mediator(
                    std::move(connection), std::move(manager),
                    [&currentUsers](Core::TimedConnection &connection, DBus::Application::IController &controller,
                                    const std::vector<std::string> &ids) {
                        return std::make_unique<DBus::Application::ObjectRegistry>(connection, controller, currentUsers,
                                                                                   ids);
                    },
                    ManagementAccount);
                // Set before run(), which blocks until the loop ends. Calls sent in between wait
                // on the already open connection.
                ready = true;
                mediator.run();
                // Released while the mediator still holds the connection whose loop the source
                // belongs to.
                sd_event_source_disable_unref(stopSource);
            } catch (const std::exception &e) {
                failure = e.what();
                // Set after the text is stored: the atomic flag is what makes the plain string
                // readable from the test thread. It is also set on failure, so SetUp need not wait
                // for its time limit to learn of it.
                ready = true;
            }
        });
        ASSERT_TRUE(waitFor([this] { return ready.load(); }));
        // The flag only says that the thread got somewhere; an empty text says that the daemon was
        // built.
        ASSERT_EQ(failure, "");
    }

    void TearDown() override
    {
        // False when SetUp skipped or failed before starting the thread.
        if (loop.joinable()) {
            // An event counter takes exactly eight bytes, hence the fixed-width type.
            const uint64_t one = 1;
            EXPECT_EQ(::write(stopEvent, &one, sizeof one), static_cast<ssize_t>(sizeof one));
            // Joined before the base class tears down, so the daemon's connection is closed while
            // the bus is still there.
            loop.join();
        }
        ::close(stopEvent);
        PrivateBusTest::TearDown();
    }

    /// The user manager of the daemon's objects: alice is the current user.
    virtual std::shared_ptr<Core::IUserManager> makeUsers()
    {
        return std::make_shared<SetguardTest::FixedUsers>(
            std::vector<std::pair<std::string, Core::UserId>>{{"alice", 2}});
    }

    // Runs on the loop's own thread. The test thread writes to the event counter instead of
    // calling sd_event_exit itself, because an event loop may be used only from its own thread.
    static int endLoop(sd_event_source *source, int, uint32_t, void *)
    {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }

    // The path with symbolic links resolved, so that copies are made of the real file and direct
    // calls name it. The newline the shell prints is cut off.
    static std::string gdbus()
    {
        const auto found = Process::run({"sh", "-c", "readlink -f \"$(command -v gdbus)\""}).out;
        return found.substr(0, found.find('\n'));
    }

    /// The application whose object is at the path.
    static std::string applicationAt(const std::string &path)
    {
        // Undoes the two escapes that the ids used here need, "." and "-", and starts at 1 to drop
        // the leading slash. In "/org_2etest_2emy_2dapp" the third character of "_2d" is not "e",
        // so it gives "-"; the index then moves two further and the loop's own step a third, past
        // the escape. The result is "org.test.my-app". An id with another escaped byte would come
        // out wrong.
        std::string id;
        for (std::size_t at = 1; at < path.size(); ++at) {
            if (path.compare(at, 3, "_2e") == 0 || path.compare(at, 3, "_2d") == 0) {
                id += path[at + 2] == 'e' ? '.' : '-';
                at += 2;
            } else {
                id += path[at];
            }
        }
        return id;
    }

    /// gdbus's answer, or "error: " and the error's name and message. A user other than root calls
    /// an application's object as that application, through its program.
    static std::string call(const std::string &uid, const std::string &path, const std::string &method,
                            const std::vector<std::string> &arguments = {})
    {
        // For example, uid 2 reading "/org_2etest_2eapp" runs "/usr/bin/org.test.app", while the
        // same user calling the Admin1 or Hooks interface runs plain gdbus. The rfind with
        // position 0 tests for a prefix.
        const bool asApplication = uid != "0" && method.rfind("ru.zyl.Setguard.Application1.", 0) == 0;
        return callWith(asApplication ? "/usr/bin/" + applicationAt(path) : std::string("gdbus"), uid, {}, path, method,
                        arguments);
    }

    /// The same through the program, with the effective group `group` when one is given.
    static std::string callWith(const std::string &program, const std::string &uid, const std::string &group,
                                const std::string &path, const std::string &method,
                                const std::vector<std::string> &arguments = {})
    {
        std::vector<std::string> argv;
        // Without a group the uid's number serves as the group too. The supplementary groups are
        // cleared because the test runs as root and the child would otherwise keep root's.
        if (uid != "0")
            argv = {"setpriv", "--reuid=" + uid, "--regid=" + (group.empty() ? uid : group), "--clear-groups"};
        argv.insert(argv.end(), {program, "call", "--system", "--dest", "ru.zyl.Setguard", "--object-path", path,
                                 "--method", method});
        // Ends gdbus's options; without it the argument "-1" for the user id would be taken for an
        // option.
        argv.push_back("--");
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = Process::run(argv);
        // Trailing newlines are cut. If there is nothing else, find_last_not_of gives npos, the
        // added 1 wraps to 0, and the result is empty.
        if (result.exitCode == 0)
            return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
        // What follows this prefix is the bus error's name and message, for example
        // "ru.zyl.Setguard.Error.UnsupportedType: Type is not supported".
        const std::string prefix = "GDBus.Error:";
        const auto at = result.err.find(prefix);
        // No bus error was reported, for instance because the program could not be started. The
        // different first word keeps this from passing as an expected refusal.
        if (at == std::string::npos)
            return "failed: " + result.err;
        const auto text = result.err.substr(at + prefix.size());
        return "error: " + text.substr(0, text.find_last_not_of('\n') + 1);
    }

    // Tells by introspection whether the path has an application object. It runs as root and calls
    // none of the application's methods, so it needs no program for the id.
    static bool served(const std::string &path)
    {
        const auto result =
            Process::run({"gdbus", "introspect", "--system", "--dest", "ru.zyl.Setguard", "--object-path", path});
        return result.out.find("ru.zyl.Setguard.Application1") != std::string::npos;
    }

    OverlayMounts mounts;
    TempDir dir;
    // Made with the fixture object, before SetUp, so TearDown can close it even after a skip.
    int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> ready{false};
    // Written by the loop's thread and read by the test only after `ready` is true.
    std::string failure;
    std::thread loop;
};

/// Counts "ConfigurationChanged" of one application's object.
class SignalCounter {
public:
    explicit SignalCounter(const std::string &path)
        : m_proxy(sdbus::createProxy(sdbus::createSystemBusConnection(), "ru.zyl.Setguard", path))
    {
        // Registered before finishRegistration, which is what makes the subscription take effect.
        // The handler runs on the proxy's own thread, hence the atomic count.
        m_proxy->uponSignal("ConfigurationChanged").onInterface("ru.zyl.Setguard.Application1").call([this] {
            ++m_count;
        });
        m_proxy->finishRegistration();
    }

    /// The count once everything the daemon sent before now has arrived.
    int settled()
    {
        // The bus keeps the order of messages from one sender to one receiver, so the reply comes
        // behind every signal sent earlier. That lets a test assert that no signal came without
        // sleeping for a guessed time.
        m_proxy->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
        return m_count;
    }

private:
    std::unique_ptr<sdbus::IProxy> m_proxy;
    std::atomic<int> m_count{0};
};

constexpr const char *AdminPath = "/ru/zyl/Setguard/Admin1";
constexpr const char *Hooks = "/ru/zyl/PKM/Hooks";

} // namespace

TEST_F(DaemonObjects, AdministratorListsAndDescribesTheManagedApplications)
{
    // The argument names and types are part of what clients see, so the introspection text is
    // compared too, including the line breaks and padding that gdbus prints.
    const auto introspection =
        Process::run({"gdbus", "introspect", "--system", "--dest", "ru.zyl.Setguard", "--object-path", AdminPath}).out;
    EXPECT_NE(introspection.find("GetApplications(out as applicationsIDs);"), std::string::npos) << introspection;
    EXPECT_NE(introspection.find("GetConfiguration(in  s applicationId,\n                       in  i userId,\n"
                                 "                       out a{sv} configuration);"),
              std::string::npos)
        << introspection;
    EXPECT_NE(introspection.find("ChangeConfiguration(in  s applicationId,"), std::string::npos);

    // org.test.new has a schema but is not in the list of managed applications, so it must not
    // appear.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetApplications"), "(['org.test.app', 'org.test.my-app'],)");
    // The user id -1 stands for no particular user. Nothing has been changed yet, so both values
    // equal their defaults. "limit" has configurableBy 0 and "mode" has 2, which is why the
    // application may change only the latter in the next test.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetConfiguration", {"org.test.app", "-1"}),
              "({'limit': <{'configurableBy': <0>, 'defaultValue': <5>, 'description': <'D'>, 'reason': <1>, "
              "'title': <'T'>, 'type': <0>, 'value': <5>}>, 'mode': <{'configurableBy': <2>, "
              "'defaultValue': <'a'>, 'description': <'D'>, 'options': <[('a', 'A'), ('b', 'B')]>, 'reason': <1>, "
              "'title': <'T'>, 'type': <6>, 'value': <'a'>}>},)");
    // An id that is not managed and one that looks like a path get the same answer.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetConfiguration", {"org.test.gone", "-1"}),
              "error: ru.zyl.Setguard.Error.NotConfigurable: Application does not support managed configuration");
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetConfiguration", {"../../tmp/x", "-1"}),
              "error: ru.zyl.Setguard.Error.NotConfigurable: Application does not support managed configuration");
}

TEST_F(DaemonObjects, OnlyTheAdministratorsTakenChangeIsAnnounced)
{
    // Subscribed before the first change, or an early signal would be missed.
    SignalCounter changes("/org_2etest_2eapp");

    // "uint32 7" has the signature "u", which is refused. A refused change must neither be
    // announced nor leave a settings file; the plain 7 below is a signed integer and is accepted.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.ChangeConfiguration",
                   {"org.test.app", "-1", "{'limit': <uint32 7>}"}),
              "error: ru.zyl.Setguard.Error.UnsupportedType: Type is not supported");
    EXPECT_EQ(changes.settled(), 0);
    EXPECT_FALSE(fs::exists(dir / "var/lib/setguard/org.test.app/settings.json"));

    EXPECT_EQ(
        call("0", AdminPath, "ru.zyl.Setguard.Admin1.ChangeConfiguration", {"org.test.app", "-1", "{'limit': <7>}"}),
        "()");
    EXPECT_EQ(changes.settled(), 1);

    // The application's own change is taken and can be read back, but the count stays at 1 because
    // only an administrator's change is announced.
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.ChangeConfiguration", {"{'mode': <'b'>}"}),
              "()");
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.GetConfiguration"),
              "({'limit': <7>, 'mode': <'b'>},)");
    // The administrator's 7 stays in force: "limit" is not the application's to change.
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.ChangeConfiguration", {"{'limit': <1>}"}),
              "error: ru.zyl.Setguard.Error.Forbidden: Trying to change an unavailable configuration");
    EXPECT_EQ(changes.settled(), 1);

    // The other application still has its defaults, so neither change leaked across ids.
    EXPECT_EQ(call(Alice, "/org_2etest_2emy_2dapp", "ru.zyl.Setguard.Application1.GetConfiguration"),
              "({'limit': <5>, 'mode': <'a'>},)");
}

TEST_F(DaemonObjects, OnlyRootAndTheManagementAccountAdministerAndOnlyRootCallsHooks)
{
    // Each method is called by a refused user and then, with the same arguments, by the management
    // account, so a refusal cannot be put down to bad arguments.
    const std::vector<std::pair<std::string, std::vector<std::string>>> adminCalls{
        {"ru.zyl.Setguard.Admin1.GetApplications", {}},
        {"ru.zyl.Setguard.Admin1.GetConfiguration", {"org.test.app", "-1"}},
        {"ru.zyl.Setguard.Admin1.ChangeConfiguration", {"org.test.app", "-1", "{'limit': <7>}"}},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> hookCalls{
        {"ru.zyl.PKM.Hooks.OnInstall", {"{'general.id': <'org.test.new'>}"}},
        {"ru.zyl.PKM.Hooks.OnUpgrade", {"{'general.id': <'org.test.app'>}"}},
        {"ru.zyl.PKM.Hooks.OnRemove", {"org.test.app"}},
    };
    for (const auto &[method, arguments] : adminCalls) {
        EXPECT_EQ(call(Nobody, AdminPath, method, arguments).rfind("error: org.freedesktop.DBus.Error.AccessDenied", 0),
                  0u)
            << method;
        // gdbus prints a successful answer as a tuple, so a leading "(" means success whatever the
        // values are.
        EXPECT_EQ(call(ManagementUid, AdminPath, method, arguments).rfind("(", 0), 0u) << method;
    }
    // The management account may administer but not call hooks; both users are tried on all three.
    for (const auto &[method, arguments] : hookCalls)
        for (const std::string uid : {Nobody, ManagementUid})
            EXPECT_EQ(call(uid, Hooks, method, arguments).rfind("error: org.freedesktop.DBus.Error.AccessDenied", 0),
                      0u)
                << method << " as " << uid;
    // The refusals had no effect: the install made no object and the removal left the existing one
    // in place.
    EXPECT_FALSE(served("/org_2etest_2enew"));
    EXPECT_TRUE(served("/org_2etest_2eapp"));
    // The 7 comes from the management account's accepted ChangeConfiguration above.
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.GetConfiguration"),
              "({'limit': <7>, 'mode': <'a'>},)");
}

TEST_F(DaemonObjects, AnApplicationsValuesAnswerOnlyRootAndTheCurrentUser)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> calls{
        {"ru.zyl.Setguard.Application1.GetConfiguration", {}},
        {"ru.zyl.Setguard.Application1.ChangeConfiguration", {"{'mode': <'b'>}"}},
    };
    // The file in which alice's own values are stored, used to see whether a change took effect.
    const fs::path alices = dir / "home/alice/.config/setguard/org.test.app/settings.json";
    // call() uses the application's own program for these users, so it is the user that is refused
    // here and not the program.
    for (const auto &[method, arguments] : calls)
        for (const std::string uid : {Nobody, ManagementUid})
            EXPECT_EQ(call(uid, "/org_2etest_2eapp", method, arguments)
                          .rfind("error: org.freedesktop.DBus.Error.AccessDenied", 0),
                      0u)
                << method << " as " << uid;
    EXPECT_FALSE(fs::exists(alices));

    // Root has no values of its own here: it is answered with the current user's, first the
    // defaults and then, after alice's change, her "b".
    EXPECT_EQ(call("0", "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.GetConfiguration"),
              "({'limit': <5>, 'mode': <'a'>},)");
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.ChangeConfiguration", {"{'mode': <'b'>}"}),
              "()");
    EXPECT_TRUE(fs::exists(alices));
    EXPECT_EQ(call("0", "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.GetConfiguration"),
              "({'limit': <5>, 'mode': <'b'>},)");
}

// Any other program of the current user used to read and change every managed application's values.
TEST_F(DaemonObjects, AnApplicationsValuesAnswerOnlyTheApplicationItsPrivilegedProgramsAndRoot)
{
    // The user is alice in all four cases; only the program and the group vary. The second case
    // shows that being some managed application is not enough, the fourth that the group admits a
    // program which is refused without it.
    const struct {
        const char *what;
        std::string program;
        std::string group;
        bool served;
    } cases[] = {
        {"the application", "/usr/bin/org.test.app", "", true},
        {"another managed application", "/usr/bin/org.test.my-app", "", false},
        {"another program of the user", gdbus(), "", false},
        {"a program of the privileged group", gdbus(), "privileged", true},
    };
    // The group exists in the test's own namespace only.
    std::ofstream("/etc/group", std::ios::app) << "privileged:x:990:\n";
    for (const auto &c : cases) {
        // setpriv is given the number, which must match the one in the line appended to /etc/group
        // above.
        const std::string group = c.group.empty() ? std::string() : "990";
        // A configuration reply starts with "({'limit'"; anything else counts as not served.
        EXPECT_EQ(
            callWith(c.program, Alice, group, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.GetConfiguration")
                    .rfind("({'limit'", 0) == 0,
            c.served)
            << c.what;
    }
}

/// alice (uid 2) is the current user until `switchAfterNextQuestion`: then the user manager's next
/// answer is still alice, and every later one bob (uid 3, the machine's account "sys").
class SwitchingUsers : public SetguardTest::FixedUsers {
public:
    SwitchingUsers()
        : FixedUsers({{"alice", 2}, {"bob", 3}})
    {
    }
    // Before arming, the condition stops at the flag, so the questions asked at start-up are not
    // counted. Once armed, the first question sees 0 and gets 2; the second sees 1 and gets 3, as
    // does each later one.
    Core::UserId currentUser() override { return m_armed && m_answered++ > 0 ? 3 : 2; }
    void switchAfterNextQuestion() { m_armed = true; }

private:
    // Atomic because the test thread arms the switch while the daemon's thread asks.
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_answered{0};
};

class UsersSwitchingDuringACall : public DaemonObjects {
protected:
    // Runs on the loop's thread. The pointer is kept for the test, which reads it only after
    // `ready` has been seen, so it needs no lock of its own.
    std::shared_ptr<Core::IUserManager> makeUsers() override
    {
        auto users = std::make_shared<SwitchingUsers>();
        m_users = users;
        return users;
    }
    std::shared_ptr<SwitchingUsers> m_users;
};

// The user switches right after the daemon admitted alice's call: the call still reads and changes
// alice's own values, never bob's.
TEST_F(UsersSwitchingDuringACall, AnAdmittedCallWorksOnTheCallersOwnValues)
{
    // The bus admits only callers it knows, and bob stands for a real account in the same way.
    if (const passwd *account = ::getpwuid(3); !account)
        GTEST_SKIP() << "needs a machine account with the user id 3";
    // Bob's home exists so that a change written for the wrong user would have somewhere to go and
    // be noticed.
    fs::create_directories(dir / "home/bob");
    // Armed only now, so that the next question is the one asked for the call below. If the daemon
    // asked again later in the same call, it would be told 3 and might work on bob's values.
    m_users->switchAfterNextQuestion();
    EXPECT_EQ(call(Alice, "/org_2etest_2eapp", "ru.zyl.Setguard.Application1.ChangeConfiguration", {"{'mode': <'b'>}"}),
              "()");
    EXPECT_TRUE(fs::exists(dir / "home/alice/.config/setguard/org.test.app/settings.json"));
    EXPECT_FALSE(fs::exists(dir / "home/bob/.config/setguard/org.test.app/settings.json"));
}

TEST_F(DaemonObjects, PackageHooksAddAndDropApplicationObjects)
{
    // The extra key "other" shows that a record may hold more than the id.
    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnInstall", {"{'general.id': <'org.test.new'>, 'other': <1>}"}), "()");
    EXPECT_TRUE(served("/org_2etest_2enew"));
    // An upgrade of a managed application must leave its object being served.
    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnUpgrade", {"{'general.id': <'org.test.app'>}"}), "()");
    EXPECT_TRUE(served("/org_2etest_2eapp"));

    // Ids that are no application ids are logged and answered normally; nothing is made.
    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnInstall", {"{'general.id': <'../../tmp/x'>}"}), "()");
    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnRemove", {"../org.test.app"}), "()");
    EXPECT_FALSE(fs::exists(dir / "tmp"));
    // The installed application is now listed and neither of the path-like ids is. org.test.app is
    // still there, so the removal of "../org.test.app" did not reach it.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetApplications"),
              "(['org.test.app', 'org.test.my-app', 'org.test.new'],)");

    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnRemove", {"org.test.new"}), "()");
    EXPECT_FALSE(served("/org_2etest_2enew"));
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetApplications"), "(['org.test.app', 'org.test.my-app'],)");
    // Removed and installed again: a new object at the same path.
    EXPECT_EQ(call("0", Hooks, "ru.zyl.PKM.Hooks.OnInstall", {"{'general.id': <'org.test.new'>}"}), "()");
    // This would fail if the removal had left the old object registered at the path.
    EXPECT_TRUE(served("/org_2etest_2enew"));
}

TEST_F(DaemonObjects, AHookRecordWithoutAStringApplicationIdIsAnsweredInvalidArgsNamingTheKey)
{
    // The key may be missing or may hold something other than a string; both records get this same
    // answer. It is compared as a prefix.
    const std::string answer = "error: org.freedesktop.DBus.Error.InvalidArgs: The package record has no string "
                               "\"general.id\"";
    for (const char *method : {"ru.zyl.PKM.Hooks.OnInstall", "ru.zyl.PKM.Hooks.OnUpgrade"}) {
        // gdbus adds a line of its own about the signature to every InvalidArgs.
        for (const char *record : {"{'other': <'org.test.app'>}", "{'general.id': <1>}"})
            EXPECT_EQ(call("0", Hooks, method, {record}).rfind(answer, 0), 0u) << method << " " << record;
    }
    // The first bad record does hold a managed id, but under another key; the list shows that
    // nothing was taken from either record.
    EXPECT_EQ(call("0", AdminPath, "ru.zyl.Setguard.Admin1.GetApplications"), "(['org.test.app', 'org.test.my-app'],)");
}

TEST_F(DaemonObjects, AnApplicationsKeysAndValuesReachTheLogAsOneEscapedBoundedLine)
{
    // Holds a newline that could start a second log line, a terminal control sequence, and a
    // mebibyte of filler to test the length limit.
    const std::string forged = "x\n[E] forged\x1b[2J" + std::string(1 << 20, 'a');
    // Called from this process, as root, because a text of this size is longer than a single
    // program argument may be on Linux.
    auto application = sdbus::createProxy(sdbus::createSystemBusConnection(), "ru.zyl.Setguard", "/org_2etest_2eapp");
    // The text arrives once as an unknown key and once as a value that is none of the options of
    // "mode", so both ways into the message are covered.
    const std::vector<std::map<std::string, sdbus::Variant>> changes{
        {{forged, sdbus::Variant(1)}},
        {{"mode", sdbus::Variant(forged)}},
    };
    for (const auto &change : changes) {
        // Capturing works because the daemon runs on a thread of this process and writes to the
        // same standard output.
        testing::internal::CaptureStdout();
        EXPECT_THROW(application->callMethod("ChangeConfiguration")
                         .onInterface("ru.zyl.Setguard.Application1")
                         .withArguments(change),
                     sdbus::Error);
        const std::string output = testing::internal::GetCapturedStdout();
        // The only newline is the one that ends the line; the one inside the text must have been
        // escaped.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output.substr(0, 1024);
        EXPECT_EQ(output.rfind("[E] ", 0), 0u) << output.substr(0, 1024);
        // The newline comes out as the four characters \x0a and the escape byte as \x1b, while
        // printable text is unchanged.
        EXPECT_NE(output.find("x\\x0a[E] forged\\x1b[2Jaaa"), std::string::npos) << output.substr(0, 1024);
        // The limit covers the whole line, prefix included, although the input is over a million
        // bytes.
        EXPECT_LE(output.size(), 512u);
    }
}

TEST(ObjectPath, EscapesEveryByteOutsideLettersDigitsAndUnderscore)
{
    // Each escaped byte becomes "_" and its two lower-case hex digits: "." is 2e, "-" is 2d and
    // "/" is 2f. The byte ff checks that a char above 7f is not widened as a negative number,
    // which would give more digits.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"org.test.app", "/org_2etest_2eapp"},
        {"org.test.my-app", "/org_2etest_2emy_2dapp"},
        {"plain_Id9", "/plain_Id9"},
        {"a\xff/", "/a_ff_2f"},
    };
    for (const auto &[id, path] : cases)
        EXPECT_EQ(DBus::Application::objectPath(id), path) << id;
}
