#include "controller/HookRunner.h"
#include "controller/DBusHookInvoker.h"

#include "foundation/Error.h"
#include "foundation/tests/ExpectError.h"
#include "configuration/Configuration.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/ScratchRoot.h"
#include "support/StandIn.h"

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Shared by several tests and const; a test that needs other values changes a copy, as the upgrade
// below does.
const PackageRecord Record{
    {"general.id", "org.example.app"},
    {"general.version", "1.0-1"},
    {"certificate.id", "ab:cd"},
};

// The events go in verbatim, so a caller can produce a faulty list such as "Install, Remove" or
// one with a trailing comma.
std::string hookFile(const std::string &service, const std::string &bus, const std::string &events)
{
    return "[" + service + "]\nbus=" + bus + "\nevents=" + events + "\n";
}

std::vector<std::string> lines(const std::string &text)
{
    // std::getline drops the newline and yields no extra entry after the last one: "a\nb\n" gives
    // two entries, so the size is the number of log lines.
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Every hook that a directory's files describe, as "service bus events" strings, sorted.
std::vector<std::string> describe(const std::vector<Hook> &hooks)
{
    std::vector<std::string> result;
    for (const auto &hook : hooks) {
        std::string text = hook.serviceName() + (hook.busType() == BusType::System ? " system" : " session");
        for (const auto event : hook.events())
            text += " " + eventMethodName(event);
        result.push_back(text);
    }
    // Lets the tests compare whole lists without relying on the order in which the files were
    // read.
    std::sort(result.begin(), result.end());
    return result;
}

// The recorded calls of a stand-in as (member, arguments).
std::vector<std::pair<std::string, json::array>> calls(const std::vector<json::object> &records)
{
    std::vector<std::pair<std::string, json::array>> result;
    for (const auto &record : records)
        result.emplace_back(std::string(record.at("member").as_string()), record.at("args").as_array());
    return result;
}

// Used where no hook may be called. A call marks the test as failed but does not throw, so the
// runner carries on and its log can still be compared.
class NoInvoker final : public IHookInvoker {
public:
    void invoke(const Hook &, EventType, const PackageRecord &) override { ADD_FAILURE() << "a hook was called"; }
};

// A scratch root with an empty configuration file: every location has its default.
struct ConfiguredRoot : ScratchRoot {
    ConfiguredRoot() { write("etc/pkm/pkm.conf", ""); }
};

class HookDirectory : public ::testing::Test {
protected:
    // Members are built from top to bottom, so the order matters: the scratch root and its empty
    // configuration file exist before configuration is constructed, and directory is computed
    // through root.
    ConfiguredRoot root;
    Core::Configuration configuration;
    fs::path directory = root("/usr/share/pkm/hooks.d");
};

class HookRunnerOnBuses : public PrivateBusTest {
protected:
    // The invoker gets one function for each bus. Either function opens a connection just for the
    // call it is handed, and the connection closes when that statement ends. The session bus
    // address is copied into the lambda, so it is fixed at the time the invoker is made.
    DBusHookInvoker sessionInvoker()
    {
        return DBusHookInvoker([](const BusCall &call) { call(*sdbus::createSystemBusConnection()); },
                               [address = sessionBus().address()](const BusCall &call) {
                                   call(*sdbus::createSessionBusConnectionWithAddress(address));
                               });
    }

    ConfiguredRoot root;
    Core::Configuration configuration;
};

} // namespace

TEST_F(HookDirectory, ReadsEveryRegularFileAfreshAndSkipsWhatIsNoHook)
{
    // The directory ends up with six entries: a good file, one with a blank before an event, one
    // whose section header is never closed, a subdirectory, a link to a file and a link to a
    // directory. The file name does not decide what is read, since "linked" counts as a hook
    // without a suffix.
    root.write("usr/share/pkm/hooks.d/store.hook", hookFile("org.example.Store", "session", "Install,Remove"));
    root.write("usr/share/pkm/hooks.d/broken.hook", hookFile("org.example.Broken", "system", "Install, Remove"));
    root.write("usr/share/pkm/hooks.d/unreadable", "[org.example.Unreadable\nbus=system\n");
    root.write("usr/share/pkm/hooks.d/nested/inner.hook", hookFile("org.example.Inner", "system", "Install"));
    root.write("elsewhere/linked.hook", hookFile("org.example.Linked", "system", "Upgrade"));
    // Links are followed to see what they point at: the one to a file is read, the one to a
    // directory is passed over without a log line, just like the real subdirectory.
    fs::create_symlink(root("/elsewhere/linked.hook"), directory / "linked");
    fs::create_symlink(root("/elsewhere"), directory / "linked-directory");
    NoInvoker invoker;
    HookRunner runner(configuration, invoker);

    std::vector<Hook> hooks;
    const std::string log = capturedOutput([&] { hooks = runner.readHooks(); });

    EXPECT_EQ(describe(hooks), (std::vector<std::string>{"org.example.Linked system OnUpgrade",
                                                         "org.example.Store session OnInstall OnRemove"}));
    // Both lines share their beginning up to the file name, so after sorting "broken.hook" comes
    // before "unreadable" whichever was read first.
    auto logged = lines(log);
    std::sort(logged.begin(), logged.end());
    ASSERT_EQ(logged.size(), 2u) << log;
    EXPECT_EQ(logged[0],
              "[E] Failed to parse hook from \"" + (directory / "broken.hook").string() + "\": Invalid event  Remove");
    EXPECT_EQ(logged[1].rfind("[E] Failed to parse hook from \"" + (directory / "unreadable").string() + "\": ", 0), 0u)
        << logged[1];
    EXPECT_NE(logged[1].find("unmatched '['"), std::string::npos) << logged[1];

    // Added after the first read and picked up by the same runner, which works only if readHooks
    // scans the directory again on each call.
    root.write("usr/share/pkm/hooks.d/late.hook", hookFile("org.example.Late", "system", "Remove"));
    capturedOutput([&] { hooks = runner.readHooks(); });
    EXPECT_EQ(describe(hooks),
              (std::vector<std::string>{"org.example.Late system OnRemove", "org.example.Linked system OnUpgrade",
                                        "org.example.Store session OnInstall OnRemove"}));
}

TEST_F(HookDirectory, AMissingDirectoryIsLoggedAndAnEmptyOneIsQuiet)
{
    NoInvoker invoker;
    HookRunner runner(configuration, invoker);

    EXPECT_EQ(capturedOutput([&] { runner.run(EventType::Install, Record); }),
              "[E] Cannot get hooks as hooks directory does not exist: \"" + directory.string() + "\"\n");

    // Creates the hooks directory along with the subdirectory, so it now exists but holds no
    // regular file, and that is not worth a log line.
    fs::create_directories(directory / "only-a-subdirectory");
    EXPECT_EQ(capturedOutput([&] { runner.run(EventType::Install, Record); }), "");
}

TEST_F(HookRunnerOnBuses, CallsEachSubscribedServiceOnItsOwnBusWithTheRecordAsStrings)
{
    StandIn systemHooks("hook-recorder-standin", systemBus().address(), "org.example.SystemHooks",
                        R"({"busName": "org.example.SystemHooks"})");
    StandIn sessionHooks("hook-recorder-standin", sessionBus().address(), "org.example.SessionHooks",
                         R"({"busName": "org.example.SessionHooks"})");
    root.write("usr/share/pkm/hooks.d/system", hookFile("org.example.SystemHooks", "system", "Install,Upgrade"));
    root.write("usr/share/pkm/hooks.d/session", hookFile("org.example.SessionHooks", "session", "Install,Remove,"));
    auto invoker = sessionInvoker();
    HookRunner runner(configuration, invoker);
    PackageRecord upgraded = Record;
    upgraded["general.version"] = "1.1-1";
    upgraded["prev_key_ids.0"] = "00:11";

    runner.run(EventType::Install, Record);
    runner.run(EventType::Upgrade, upgraded);
    runner.run(EventType::Remove, {{"general.id", "org.example.app"}});

    const json::object installed{
        {"general.id", "org.example.app"}, {"general.version", "1.0-1"}, {"certificate.id", "ab:cd"}};
    const json::object upgradedJson{{"general.id", "org.example.app"},
                                    {"general.version", "1.1-1"},
                                    {"certificate.id", "ab:cd"},
                                    {"prev_key_ids.0", "00:11"}};
    EXPECT_EQ(calls(systemHooks.waitForRecords(2)), (std::vector<std::pair<std::string, json::array>>{
                                                        {"OnInstall", {installed}}, {"OnUpgrade", {upgradedJson}}}));
    // Install and Upgrade carry the whole record as a single dictionary argument, whereas Remove
    // carries just the package id as a plain string.
    EXPECT_EQ(calls(sessionHooks.waitForRecords(2)),
              (std::vector<std::pair<std::string, json::array>>{{"OnInstall", {installed}},
                                                                {"OnRemove", {"org.example.app"}}}));
}

TEST_F(HookRunnerOnBuses, AFailedHookIsLoggedAndTheNextHookIsStillCalled)
{
    StandIn broken("hook-recorder-standin", systemBus().address(), "org.example.Broken",
                   R"({"busName": "org.example.Broken",
                       "methods": {"OnInstall": {"error": {"name": "org.freedesktop.DBus.Error.UnknownMethod"}}}})");
    StandIn working("hook-recorder-standin", systemBus().address(), "org.example.Working",
                    R"({"busName": "org.example.Working"})");
    // Three hooks fail in three ways: one service answers with an error, one name has no owner on
    // the bus, and one hook needs a session connection that cannot be made. The fourth must be
    // called wherever it comes in the reading order.
    root.write("usr/share/pkm/hooks.d/broken", hookFile("org.example.Broken", "system", "Install"));
    root.write("usr/share/pkm/hooks.d/absent", hookFile("org.example.Absent", "system", "Install"));
    root.write("usr/share/pkm/hooks.d/session", hookFile("org.example.InSession", "session", "Install"));
    root.write("usr/share/pkm/hooks.d/working", hookFile("org.example.Working", "system", "Install"));
    // The session function throws in place of connecting. That exception has to be caught for each
    // hook separately, or the hooks after it would be left out.
    DBusHookInvoker invoker([](const BusCall &call) { call(*sdbus::createSystemBusConnection()); },
                            [](const BusCall &) {
                                throw Common::Error(Common::ErrorCode::Internal,
                                                    "Couldn't create session bus connection");
                            });
    HookRunner runner(configuration, invoker);

    const auto log = lines(capturedOutput([&] { runner.run(EventType::Install, Record); }));

    EXPECT_EQ(calls(working.waitForRecords(1)).at(0).first, "OnInstall");
    // The refused call is recorded too, which shows that it reached the service and that the error
    // was the service's reply.
    EXPECT_EQ(calls(broken.waitForRecords(1)).at(0).first, "OnInstall");
    const std::vector<std::pair<std::string, std::string>> failures{
        {"org.example.Broken", "org.freedesktop.DBus.Error.UnknownMethod"},
        {"org.example.Absent", "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"org.example.InSession", "Couldn't create session bus connection"},
    };
    // Each failure logs its cause and then a general line: three failures make six lines, and the
    // hook that worked adds none.
    ASSERT_EQ(log.size(), 2 * failures.size()) << ::testing::PrintToString(log);
    for (const auto &[service, cause] : failures) {
        // The general line names the service, so it locates the pair of lines in whatever order
        // the hooks ran; the cause is the line directly before it.
        const auto line =
            std::find(log.begin(), log.end(), "[E] Failed to call OnInstall hook on " + service + " dbus service");
        ASSERT_NE(line, log.end()) << service;
        // Guards the step back to line - 1, which would be invalid at the start of the vector.
        ASSERT_NE(line, log.begin());
        EXPECT_EQ((line - 1)->rfind("[E] ", 0), 0u);
        EXPECT_NE((line - 1)->find(cause), std::string::npos) << *(line - 1);
    }
}

TEST_F(HookRunnerOnBuses, SendsTheRecordInTheByteOrderOfItsKeysAsStringVariants)
{
    StandIn hooks("hook-recorder-standin", systemBus().address(), "org.example.Hooks",
                  R"({"busName": "org.example.Hooks"})");
    root.write("usr/share/pkm/hooks.d/hooks", hookFile("org.example.Hooks", "system", "Install"));
    // Comparing JSON objects ignores the order of their keys, so the order and the variant types
    // are read from the message as dbus-monitor prints it.
    TempDir monitorDir("hook-monitor");
    const fs::path monitorLog = monitorDir / "monitor.log";
    Process monitor(
        {"dbus-monitor", "--address", systemBus().address(), "type='method_call',interface='ru.zyl.PKM.Hooks'"}, {},
        monitorLog.string(), monitorLog.string());
    // Polls the growing file every 10 ms for at most 10 s. ASSERT_LT returns from this lambda
    // only: after a timeout the failure is recorded and the test body goes on.
    const auto waitFor = [&](const std::string &text) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(monitorLog) || monitorDir.read("monitor.log").find(text) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "dbus-monitor never showed " << text;
            std::this_thread::sleep_for(10ms);
        }
    };
    waitFor("member=NameLost"); // it monitors from here on
    auto invoker = sessionInvoker();
    HookRunner runner(configuration, invoker);

    // The keys tell byte order from other orders. "Zeta.key" comes first because 'Z' sorts before
    // the lower-case letters, and "prev_key_ids.10" comes before "prev_key_ids.9" because '1' is
    // less than '9'. An order that ignored case or compared numbers would give another list.
    runner.run(
        EventType::Install,
        {{"prev_key_ids.9", "k9"}, {"general.id", "org.example.app"}, {"prev_key_ids.10", "k10"}, {"Zeta.key", "z"}});
    // This is the bracket that closes the dictionary; reading the file before it appears could
    // miss the last entries.
    waitFor("\n   ]");

    // The call's arguments as dbus-monitor prints them, blanks collapsed.
    std::vector<std::string> seen;
    // Stays true from the OnInstall line on, so strings printed earlier, such as the argument of
    // NameLost, are left out.
    bool inCall = false;
    for (const auto &line : lines(monitorDir.read("monitor.log"))) {
        inCall = inCall || line.find("member=OnInstall") != std::string::npos;
        std::istringstream words(line);
        std::string text;
        for (std::string word; words >> word;)
            text += (text.empty() ? "" : " ") + word;
        // Drops the brackets and the "dict entry" lines, which leaves keys and values in turn.
        if (inCall && (text.rfind("string ", 0) == 0 || text.rfind("variant ", 0) == 0))
            seen.push_back(text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"string \"Zeta.key\"", "variant string \"z\"", "string \"general.id\"",
                                              "variant string \"org.example.app\"", "string \"prev_key_ids.10\"",
                                              "variant string \"k10\"", "string \"prev_key_ids.9\"",
                                              "variant string \"k9\""}));
}
