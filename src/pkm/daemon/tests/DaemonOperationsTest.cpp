/*
 * Drives a running package daemon over a private system bus and checks what a client sees against
 * what is left on disk. Requests go in through gdbus processes, direct sdbus calls or the
 * fixture's install(), and the results come back as replies, signals, log lines and state files in
 * a package's base directory. Whatever the daemon reads at start, such as environment variables or
 * leftover state files, has to be in place before startDaemon(). An upgrade goes on after its call
 * has been answered, so the tests poll with waitFor() before they rely on its end.
 */
#include "support/DaemonProcess.h"

#include <csignal>
#include <future>
#include <grp.h>
#include <sys/stat.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Also serves as the primary group id, because gdbus() passes the same number to --reuid and
// --regid.
constexpr uid_t Nobody = 65534;

class DaemonOperations : public DaemonProcess {
protected:
    /// gdbus calling a method of "ru.zyl.PKM" on the system bus, as `uid` with the groups when given.
    ProcessResult gdbus(const std::vector<std::string> &methodAndArguments, std::optional<uid_t> uid = std::nullopt,
                        const std::string &groups = {})
    {
        std::vector<std::string> argv;
        // Without a uid the call runs as the user of the test process. setpriv accepts --regid
        // only together with a choice about the supplementary groups, so one of the two group
        // options is passed in either case.
        if (uid) {
            const std::string id = std::to_string(*uid);
            argv = {"setpriv", "--reuid=" + id, "--regid=" + id};
            argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
        }
        for (const std::string part : {"gdbus", "call", "--system", "--timeout", "120", "--dest", "ru.zyl.PKM",
                                       "--object-path", "/ru/zyl/PKM", "--method"})
            argv.push_back(part);
        // The first element is the method name, so the vector must not be empty. The other
        // elements are passed on unchanged as GVariant text.
        argv.push_back("ru.zyl.PKM." + methodAndArguments.front());
        argv.insert(argv.end(), methodAndArguments.begin() + 1, methodAndArguments.end());
        return Process::run(argv);
    }

    /// Lets other users reach the private system bus.
    void openSystemBus() { ASSERT_EQ(::chmod(systemBus().socketPath().parent_path().c_str(), 0755), 0); }

    fs::path baseDirectory(const std::string &id = kViewerId) const
    {
        const Core::Configuration configuration;
        return Core::PKM::DatabasePathResolver(configuration).packageBaseDirectory(id);
    }

    /// The signals of "ru.zyl.PKM" that dbus-monitor printed, one text block each.
    static std::vector<std::string> signalBlocks(const std::string &output)
    {
        std::vector<std::string> blocks;
        // A block runs from one header to the next, and the last one to the end of the output.
        // Searching from start + 1 keeps the current header from being found again.
        std::size_t start = output.find("signal time=");
        while (start != std::string::npos) {
            const std::size_t next = output.find("signal time=", start + 1);
            std::string block = output.substr(start, next == std::string::npos ? std::string::npos : next - start);
            // The semicolon after the interface name keeps out longer names such as
            // ru.zyl.PKM.TrustedSources, as well as the bus's own signals.
            if (block.find("interface=ru.zyl.PKM; member=") != std::string::npos)
                blocks.push_back(std::move(block));
            start = next;
        }
        return blocks;
    }
};

} // namespace

TEST_F(DaemonOperations, GdbusInstallsQueriesAndRemovesASignedPackageWhileTheSignalsGoOut)
{
    startDaemon();
    TempDir monitorDirectory("dbus-monitor");
    const auto monitorOutput = monitorDirectory / "signals";
    Process monitor({"dbus-monitor", "--address", systemBus().address(), "type='signal',interface='ru.zyl.PKM'"}, {},
                    monitorOutput.string());
    // Output in the file shows that dbus-monitor is up. Installing earlier could lose the first
    // signal.
    ASSERT_TRUE(waitFor([&] { return fs::exists(monitorOutput) && fs::file_size(monitorOutput) > 0; }));

    // The annotation @a{sv} gives the empty options dictionary its type, which a bare {} does not
    // carry.
    const auto installed = gdbus({"Install", signedViewer("1.0").string(), "@a{sv} {}"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err << log();
    const auto record = gdbus({"GetPackage", kViewerId});
    EXPECT_NE(record.out.find("'general.version': '1.0-3'"), std::string::npos) << record.out;
    const auto list = gdbus({"GetPackageList"});
    EXPECT_NE(list.out.find("'general.id': 'ru.example.viewer'"), std::string::npos) << list.out;
    const auto upgradedCall = gdbus({"Install", signedViewer("2.0").string(), "@a{sv} {}"});
    ASSERT_EQ(upgradedCall.exitCode, 0) << upgradedCall.err << log();
    // The upgrade's state file outlives the reply. Waiting until it is gone keeps the removal from
    // running into an unfinished upgrade.
    ASSERT_TRUE(waitFor([&] { return !fs::exists(baseDirectory() / ".upgrade"); }));
    const auto removed = gdbus({"Remove", kViewerId, "@a{sv} {}"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err << log();
    EXPECT_NE(gdbus({"GetPackage", kViewerId}).err.find("ru.zyl.PKM.Error.PackageNotExist"), std::string::npos);

    // Waiting for at least three blocks and then requiring exactly three also catches a surplus
    // signal that has been printed by then.
    ASSERT_TRUE(waitFor([&] { return signalBlocks(read(monitorOutput)).size() >= 3; })) << read(monitorOutput);
    const auto blocks = signalBlocks(read(monitorOutput));
    ASSERT_EQ(blocks.size(), 3u) << read(monitorOutput);
    // The order is checked too, since block i is compared with entry i. The line break and
    // indentation follow dbus-monitor's layout of a dictionary entry, so a match proves that the
    // version belongs to that key and not to another.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"member=PackageInstalled",
         {"string \"general.version\"\n         string \"1.0-3\"", "string \"certificate.id\""}},
        {"member=PackageUpgraded", {"string \"general.version\"\n         string \"2.0-3\""}},
        {"member=PackageRemoved", {"string \"ru.example.viewer\""}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(blocks[i].find(expected[i].first), std::string::npos) << blocks[i];
        for (const auto &part : expected[i].second)
            EXPECT_NE(blocks[i].find(part), std::string::npos) << blocks[i];
    }
    expectConsistent(std::nullopt);
}

TEST_F(DaemonOperations, AnUpgradeAnswersAtOnceAndItsStateFileGoesThroughItsLettersAndVanishes)
{
    startDaemon();
    capturedOutput([&] { install(signedViewer("1.0")); });
    // The service that the upgrade calls after writing each letter is held until the letter has
    // been read: the animation after "c", the notifier after "p", the runtime manager after "i" and
    // the hooks after "u".
    const std::map<char, StandIn *> heldAfter{
        {'c', launcher.get()}, {'p', notifications.get()}, {'i', runtime.get()}, {'u', hooks.get()}};
    // All four services are held before the upgrade starts, so that no letter can be overwritten
    // before the polling has read it.
    for (const auto &[letter, service] : heldAfter)
        service->pause();

    const auto newVersion = signedViewer("2.0");
    auto upgrade = std::async(std::launch::async, [&] { install(newVersion); });
    std::string letters;
    // wait_for() on a std::launch::async future does not return deferred, so this start value
    // shows that the letter "u" was never reached.
    std::future_status answered = std::future_status::deferred;
    bool answeredWhileUpgrading = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto file = baseDirectory() / ".upgrade";
            const std::string letter = fs::exists(file) ? read(file) : "";
            // Repeated reads of the same letter are dropped: polls that see c, c, p leave "cp" in
            // letters.
            if (!letter.empty() && (letters.empty() || letters.back() != letter.back())) {
                letters += letter;
                // The completion cannot end while the hooks are held: the answer must come first.
                if (letter.back() == 'u') {
                    // The hooks are resumed only further down, after this wait, so a ready future
                    // together with a state file that still exists proves that the answer preceded
                    // the completion.
                    answered = upgrade.wait_for(30s);
                    answeredWhileUpgrading = fs::exists(file);
                }
                const auto held = heldAfter.find(letter.back());
                if (held != heldAfter.end())
                    held->second->resume();
            }
            // The missing file counts as the end only once a letter has been seen; before the
            // upgrade begins there is no file either.
            return !letters.empty() && !fs::exists(file);
        },
        60s));

    EXPECT_EQ(letters, "cpiu");
    EXPECT_EQ(answered, std::future_status::ready) << "the upgrade was answered only after its completion";
    EXPECT_TRUE(answeredWhileUpgrading) << "the upgrade completed before it was answered";
    EXPECT_TRUE(waitFor([&] { return upgraded() == std::vector<std::string>{"2.0-3"}; }));
    expectConsistent("2.0-3");
}

TEST_F(DaemonOperations, OnlyRootAndAdministratorsRemoveAndNoIdReachesOutsideTheDatabase)
{
    // The calls below pass the group as the number 65534 while the daemon gets it by name, so both
    // must mean the same group.
    if (const group *administrators = ::getgrnam("nogroup"); !administrators || administrators->gr_gid != 65534)
        GTEST_SKIP() << "needs the machine's group \"nogroup\" with the group id 65534";
    openSystemBus();
    Process::Options options;
    options.env["PKM_ADMIN_GROUP_NAME"] = "nogroup";
    startDaemon(PKM_DAEMON_PROGRAM, options);
    capturedOutput([&] { install(signedViewer("1.0")); });
    // This is where the id "../../tmp/x" would lead if it were simply appended to the directory
    // that holds the package base directories.
    const fs::path victim = baseDirectory().parent_path() / "../../tmp/x";
    fs::create_directories(victim / "current");
    std::ofstream(victim / "current" / "talvor.pkg") << "[general]\nid=x\n";

    const auto refused = gdbus({"Remove", kViewerId, "@a{sv} {}"}, Nobody);
    EXPECT_NE(refused.err.find("ru.zyl.PKM.Error.UnauthorizedAccess"), std::string::npos) << refused.err;
    EXPECT_TRUE(package().has_value());
    // These queries are made without administrator rights, and the expected answer is still that
    // the package does not exist, not that access is denied.
    for (const std::string method : {"GetPackage", "CheckPackageHasPendingUpgrade"}) {
        const auto outside = gdbus({method, "../../tmp/x"}, Nobody);
        EXPECT_NE(outside.err.find("ru.zyl.PKM.Error.PackageNotExist"), std::string::npos) << outside.err;
    }
    EXPECT_TRUE(fs::exists(victim / "current" / "talvor.pkg"));

    // User and primary group are the same as in the refused call; the supplementary group 65534
    // alone makes the difference.
    const auto administrator = gdbus({"Remove", kViewerId, "@a{sv} {}"}, Nobody, "65534");
    EXPECT_EQ(administrator.exitCode, 0) << administrator.err;
    EXPECT_FALSE(package().has_value());
    // The second colon is the start of the sender's unique bus name, which has the form ":1.5".
    EXPECT_NE(log().find("[E] Unauthorized access attempt from the sender: :"), std::string::npos) << log();
}

TEST_F(DaemonOperations, InterruptedOperationsAreSettledBeforeTheFirstAnswer)
{
    startDaemon();
    capturedOutput([&] { install(signedViewer("1.0")); });
    // The state files below are planted while no daemon runs, so that the next start finds them as
    // leftovers of an interrupted operation.
    ASSERT_EQ(daemon->stop(SIGTERM, 30s), 0);
    std::ofstream(baseDirectory() / ".remove") << "";
    fs::create_directories(baseDirectory("ru.example.half"));
    std::ofstream(baseDirectory("ru.example.half") / ".install") << "c";
    fs::create_directories(baseDirectory("ru.example.broken"));
    std::ofstream(baseDirectory("ru.example.broken") / ".install") << "";

    startDaemon();

    // There is deliberately no waitFor() here: the first query after the start must already see
    // the settled state.
    EXPECT_FALSE(package().has_value()) << log();
    EXPECT_FALSE(fs::exists(baseDirectory("ru.example.half")));
    EXPECT_FALSE(fs::exists(baseDirectory("ru.example.broken"))) << "an empty file counts as the first letter";
    expectConsistent(std::nullopt);
}

TEST_F(DaemonOperations, RemovingATrustedSourceRemovesItsBoundPackagesOnThePackageWorker)
{
    startDaemon();
    capturedOutput([&] { install(signedViewer("1.0")); });
    auto sources = sdbus::createProxy(sdbus::createSystemBusConnection(), BusName, "/ru/zyl/PKM/TrustedSources");
    const std::string sourcesInterface = "ru.zyl.PKM.TrustedSources";
    const sdbus::Struct<std::string, std::string, Options> source("A1B2", "CN=Vendor", {});
    sources->callMethod("AddSource")
        .onInterface(sourcesInterface)
        .withArguments(source, Options{{"ShowPrompt", sdbus::Variant(false)}});
    // The first id is bound without being installed. It must cost no more than a warning and must
    // not keep the viewer from being removed.
    for (const std::string &id : {std::string("ru.example.gone"), kViewerId})
        sources->callMethod("BindPackageToSource").onInterface(sourcesInterface).withArguments(id, "A1B2");

    sources->callMethod("RemoveSource").onInterface(sourcesInterface).withArguments("A1B2", Options{});

    EXPECT_TRUE(waitFor([&] { return !package().has_value() && lastRegistryEvent() == "2"; })) << log();
    EXPECT_NE(log().find("[W] Package ru.example.gone not installed"), std::string::npos) << log();
    expectConsistent(std::nullopt);
}

TEST_F(DaemonOperations, AnUpgradeStillWaitingWhenTheDaemonStopsIsCompletedByTheNextStart)
{
    startDaemon();
    capturedOutput([&] { install(signedViewer("1.0")); });
    // The delay of 600000 ms is ten minutes, far beyond the 30 s allowed for the stop, so the
    // upgrade is still waiting for the application when the daemon ends.
    startRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 600000}}})");
    capturedOutput([&] { install(signedViewer("2.0")); });

    ASSERT_EQ(daemon->stop(SIGTERM, 30s), 0) << log();
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");
    startRuntimeService();
    startDaemon();

    expectConsistent("2.0-3");
    const auto calls = runtime->records();
    // back() needs at least one record. The last call has to be AllowLaunch, because an upgrade
    // that ended on another call could leave the application blocked.
    ASSERT_FALSE(calls.empty()) << "the application stays blocked";
    EXPECT_EQ(calls.back().at("member"), "AllowLaunch");
}
