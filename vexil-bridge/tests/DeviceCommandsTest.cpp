#include "BridgeWorld.h"
#include "TalvorBridgePlatform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <boost/json/serialize.hpp>
#include <connman-qt5/NetworkManager.h>
#include <connman-qt5/NetworkTechnology.h>
#include <support/PrivateBus.h>
#include <support/Process.h>
#include <support/RpmBuilder.h>
#include <support/ScopedEnv.h>
#include <support/StandIn.h>
#include <support/qt/SpinUntil.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace Replies;

/// An in-process bridge on a free loopback port, reading the device files that a test gives it.
class DeviceBridge {
public:
    explicit DeviceBridge(const DeviceSetup &setup)
        : bridge(nullptr, 0, 300, QString::fromStdString((sockets / "driver").string()), setup)
    {
    }

    // Sends one command and takes one reply, so the two stay paired only while the bridge answers
    // a command exactly once. A surplus reply would be taken as the answer to the next ask().
    QJsonObject ask(const QByteArray &action, const QByteArray &params = {})
    {
        tool.send(BridgeWorld::command(action, params));
        return tool.reply();
    }

private:
    // Members are initialised in this order whatever the constructor lists: the folder must exist
    // before the bridge gets a path in it, and the bridge before the tool connects. Destruction
    // runs backwards, so the connection goes first and the folder last.
    TestSupport::TempDir sockets{"vexil-driver"};
    QABridge bridge;
    Peer tool{started(bridge)};

    // Starts the bridge from within the initialiser of `tool`. The constructor asks for port 0, so
    // the number to connect to is read after start().
    static quint16 started(QABridge &bridge)
    {
        bridge.start();
        return bridge.commandPort();
    }
};

// Checks the fixed part of a getStatus reply and returns the part that comes from the release
// file. The checks don't stop the test, and a missing key gives an empty object, so a bad reply
// also fails the caller's comparison.
QJsonObject talvorOf(const QJsonObject &reply)
{
    EXPECT_EQ(reply.value("status"), 0);
    const QJsonObject status = reply.value("value").toObject();
    EXPECT_EQ(status.value("ready"), true);
    EXPECT_EQ(status.value("build").toObject().value("version"), "2.6.11");
    return status.value("talvor").toObject();
}

TEST(DeviceStatus, CarriesTheReleaseFileAsParsedLineByLine)
{
    const TestSupport::TempDir dir("vexil-release");
    // Each line tries one parsing rule. Outer blanks and double quotes go, but single quotes and
    // backslashes stay. A line without a key, a value or a "=" is dropped, while
    // "#COMMENTED=value" has all three and is kept with its "#". URL's "a=b" stays whole, DOUBLE's
    // "a==b" comes back as "a=b", and the later of the two ID lines wins.
    const auto release = dir.write("os-release", "NAME=\"Talvor OS\"\n"
                                                 "VERSION_ID=\"1.2.3\"\n"
                                                 "  PRETTY='single quotes' stay  \n"
                                                 "URL=a=b\n"
                                                 "DOUBLE=a==b\n"
                                                 "EMPTY=\n"
                                                 "=value\n"
                                                 "#COMMENTED=value\n"
                                                 "# just a comment\n"
                                                 "\n"
                                                 "   \t\n"
                                                 "ESCAPED=\\$x\n"
                                                 "ID=first\n"
                                                 "ID=second\n");
    DeviceBridge device({QString::fromStdString(release.string()), QString()});
    const QJsonObject expected{{"NAME", "Talvor OS"}, {"VERSION_ID", "1.2.3"}, {"PRETTY", "'single quotes' stay"},
                               {"URL", "a=b"},        {"DOUBLE", "a=b"},       {"#COMMENTED", "value"},
                               {"ESCAPED", "\\$x"},   {"ID", "second"}};
    // Whole objects are compared, so a key that should have been dropped, such as EMPTY, fails the
    // test just as a wrong value does.
    EXPECT_EQ(talvorOf(device.ask("getStatus")), expected);
}

TEST(DeviceStatus, WithoutTheReleaseFileHoldsOnlyTheError)
{
    const TestSupport::TempDir dir("vexil-release");
    const QString missing = QString::fromStdString((dir / "os-release").string());
    DeviceBridge device({missing, QString()});
    // An unreadable release file doesn't fail the command: talvorOf still expects status 0 and
    // "ready" true, and the error takes the place of the parsed keys.
    EXPECT_EQ(talvorOf(device.ask("getStatus")), (QJsonObject{{"error", "Cannot read " + missing}}));
}

// A FIFO as the release file held getStatus for good, and 500,000 lines held the bridge's loop for a
// minute.
TEST(DeviceStatus, ReadsOnlyARegularReleaseFileUpToItsCap)
{
    const TestSupport::TempDir dir("vexil-release");
    // The FIFO has a writer ready, so a bridge that did open it would get "ID=fifo" and an end of
    // file. The mistake then shows as a wrong reply and not as a hang.
    const FifoWriter fifo(dir / "fifo", "ID=fifo\n");
    std::string lines;
    // Stops at the first line that takes the text past the cap, so the file is too large by less
    // than one line. Its lines are well formed, which leaves the size as the one reason to refuse
    // it.
    for (int i = 0; qsizetype(lines.size()) <= TalvorBridgePlatform::MaxOsReleaseBytes; ++i)
        lines += "KEY" + std::to_string(i) + "=value\n";
    for (const auto &path : {fifo.path(), dir.write("large", lines)}) {
        SCOPED_TRACE(path.string());
        const QString name = QString::fromStdString(path.string());
        DeviceBridge device({name, QString()});
        // The large file gives the same error as the FIFO: what lies below the cap is not parsed
        // and returned as a partial answer.
        EXPECT_EQ(talvorOf(device.ask("getStatus")), (QJsonObject{{"error", "Cannot read " + name}}));
    }
}

TEST(DeviceStatus, AgreesWithTheStandardParserOnTheMachinesReleaseFile)
{
    if (!QFile::exists("/etc/os-release"))
        GTEST_SKIP() << "this machine has no /etc/os-release";
    const auto parsed = TestSupport::Process::run(
        {"/usr/bin/python3", "-c", "import json, platform; print(json.dumps(platform.freedesktop_os_release()))"});
    // Stops here when Python fails, since its output would then be no JSON object to compare with.
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    DeviceBridge device(DeviceSetup{});
    EXPECT_EQ(talvorOf(device.ask("getStatus")),
              QJsonDocument::fromJson(QByteArray::fromStdString(parsed.out)).object());
}

// Turns each record into one string, the method name followed by its arguments as JSON, such as
// req_tklock_mode_change["unlocked"]. One vector comparison then checks the names, arguments,
// order and number of calls.
std::vector<std::string> calls(const std::vector<boost::json::object> &records)
{
    std::vector<std::string> result;
    for (const auto &record : records)
        result.push_back(std::string(record.at("member").as_string()) + boost::json::serialize(record.at("args")));
    return result;
}

/// The mode-control stand-in, scripted by `config`, on a private system bus with a bridge.
class ModeControl : public testing::Test {
protected:
    void start(const std::string &config)
    {
        mce = std::make_unique<TestSupport::StandIn>("mce-standin", bus.address(), "com.halvik.mce", config);
        device = std::make_unique<DeviceBridge>(DeviceSetup{});
    }

    TestSupport::PrivateBus bus{"vexil-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<TestSupport::StandIn> mce;
    std::unique_ptr<DeviceBridge> device;
};

TEST_F(ModeControl, LocksUnlocksAndTellsTheLockMode)
{
    start(R"({"methods": {"get_tklock_mode": [{"reply": "locked"}, {"reply": "unlocked"}, {"reply": ""}]}})");
    const QJsonObject empty{{"status", 0}, {"value", ""}};
    EXPECT_EQ(device->ask("lock", "[5]"), empty);
    EXPECT_EQ(device->ask("lock", "[0.5]"), empty);
    EXPECT_EQ(device->ask("unlock"), empty);
    for (const bool locked : {true, false, false})
        EXPECT_EQ(device->ask("isLocked"), (QJsonObject{{"status", 0}, {"value", locked}}));
    // Both lock commands lead to the same single call, whether the parameter is 5 or 0.5, and that
    // parameter is not passed on. unlock makes two calls, switching the display on before it
    // changes the lock mode.
    EXPECT_EQ(calls(mce->records()),
              (std::vector<std::string>{"req_display_state_off[]", "req_display_state_off[]", "req_display_state_on[]",
                                        R"(req_tklock_mode_change["unlocked"])", "get_tklock_mode[]",
                                        "get_tklock_mode[]", "get_tklock_mode[]"}));
}

TEST_F(ModeControl, AnswersStatusOneWhenTheServiceFails)
{
    start(R"({"methods": {"req_display_state_off": {"error": {"name": "com.halvik.mce.Error.Failed"}},
                          "req_display_state_on": {"error": {"name": "com.halvik.mce.Error.Failed"}},
                          "get_tklock_mode": {"error": {"name": "com.halvik.mce.Error.Failed"}}}})");
    const QJsonObject failed{{"status", 1}, {"value", ""}};
    EXPECT_EQ(device->ask("lock", "[1]"), failed);
    EXPECT_EQ(device->ask("unlock"), failed);
    EXPECT_EQ(device->ask("isLocked"), failed);
    // unlock gives up at its first failed call: req_display_state_on is recorded, but no
    // req_tklock_mode_change follows it.
    EXPECT_EQ(calls(mce->records()),
              (std::vector<std::string>{"req_display_state_off[]", "req_display_state_on[]", "get_tklock_mode[]"}));
}

/// The connection manager stand-in, scripted by `config`, on a private system bus with a bridge
/// that waits `waitMs` for it: long enough by default that a loaded machine never makes the
/// stand-in look silent, as only the waits of tests of a silent service run out.
class Network : public testing::Test {
protected:
    void start(const std::string &config, int waitMs = 30000)
    {
        connman = std::make_unique<TestSupport::StandIn>("connman-standin", bus.address(), "net.connman", config);
        device = std::make_unique<DeviceBridge>(DeviceSetup{QString(), QString(), waitMs});
    }

    /// The bridge's view of the technology of `type` once it reports `powered`.
    static bool poweredSeen(const char *type, bool powered)
    {
        // The bridge runs in this process, so the test can watch the same NetworkManager instance.
        // A reply to setNetworkConnection may come before the changed property does, so the state
        // is polled. A technology that is not known yet counts as not there yet.
        return spinUntil([&] {
            const NetworkTechnology *technology = NetworkManager::instance()->getTechnology(type);
            return technology && technology->powered() == powered;
        });
    }

    TestSupport::PrivateBus bus{"vexil-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<TestSupport::StandIn> connman;
    std::unique_ptr<DeviceBridge> device;
};

// The number is a set of bits: 1 is flight mode, 2 is wifi and 4 is mobile data. So 6 = 2 + 4
// switches both technologies on, and 0 switches both off.
TEST_F(Network, SwitchesFlightModeWifiAndDataAsTheBitsSay)
{
    start(R"({"technologies": {"wifi": false, "cellular": false}})");
    const QJsonObject done{{"status", 0}, {"value", ""}};
    // A reply without a number becomes -1, which equals none of the expected states.
    const auto network = [&] { return device->ask("getNetworkConnection").value("value").toInt(-1); };
    // Keeps only the property changes among the recorded calls. The interface goes in front
    // because the manager and the technologies share the method name SetProperty.
    const auto setCalls = [&] {
        std::vector<std::string> result;
        for (const auto &record : connman->records())
            if (record.at("member") == "SetProperty")
                result.push_back(std::string(record.at("interface").as_string()) +
                                 boost::json::serialize(record.at("args")));
        return result;
    };
    const std::string manager = "net.connman.Manager", technology = "net.connman.Technology";

    EXPECT_EQ(device->ask("setNetworkConnection", "[6]"), done);
    ASSERT_TRUE(poweredSeen("wifi", true) && poweredSeen("cellular", true));
    EXPECT_EQ(network(), 6);
    EXPECT_EQ(device->ask("setNetworkConnection", "[0]"), done);
    ASSERT_TRUE(poweredSeen("wifi", false) && poweredSeen("cellular", false));
    EXPECT_EQ(network(), 0);
    EXPECT_EQ(setCalls(),
              (std::vector<std::string>{technology + R"(["Powered",true])", technology + R"(["Powered",true])",
                                        technology + R"(["Powered",false])", technology + R"(["Powered",false])"}));

    // Going offline touches no technology; offline the answer is 1 whatever they are.
    EXPECT_EQ(device->ask("setNetworkConnection", "[1]"), done);
    ASSERT_TRUE(spinUntil([] { return NetworkManager::instance()->offlineMode(); }));
    EXPECT_EQ(network(), 1);
    EXPECT_EQ(device->ask("setNetworkConnection", "[1]"), done);
    // 2.9 is cut to 2, which means wifi on, data off and flight mode off. Rounding it to 3 would
    // set the flight mode bit as well.
    EXPECT_EQ(device->ask("setNetworkConnection", "[2.9]"), done);
    ASSERT_TRUE(poweredSeen("wifi", true) && poweredSeen("cellular", false));
    EXPECT_FALSE(NetworkManager::instance()->offlineMode());
    EXPECT_EQ(network(), 2);
    const auto calls = setCalls();
    // Skips the four calls checked above, as the records keep growing. OfflineMode is set to true
    // once although [1] was sent twice, and it is set to false before wifi is powered on.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
              (std::vector<std::string>{manager + R"(["OfflineMode",true])", technology + R"(["Powered",false])",
                                        technology + R"(["Powered",false])", manager + R"(["OfflineMode",false])",
                                        technology + R"(["Powered",true])", technology + R"(["Powered",false])"}));
}

TEST_F(Network, FailsWithoutTheConnectionManagerOrItsTechnologies)
{
    const QJsonObject failed{{"status", 1}, {"value", ""}};
    // Nothing owns the connection manager's name on the bus yet. The wait is cut to 300 ms because
    // the failures tested here may run it out.
    device = std::make_unique<DeviceBridge>(DeviceSetup{QString(), QString(), 300});
    EXPECT_EQ(device->ask("getNetworkConnection"), failed);
    // Ends the first bridge before the service appears. Without this, start() would build the
    // second bridge while the first was still alive, since an assignment makes the new object
    // before it drops the old one.
    device.reset();
    start("{}", 300);
    EXPECT_EQ(device->ask("setNetworkConnection", "[6]"), failed);
    EXPECT_EQ(device->ask("getNetworkConnection"), failed);
}

/// The package daemon stand-in, scripted by `config`, on a private system bus with a bridge.
class Packages : public testing::Test {
protected:
    void start(const std::string &config)
    {
        packagekit = std::make_unique<TestSupport::StandIn>("packagekit-standin", bus.address(),
                                                            "org.freedesktop.PackageKit", config);
        device = std::make_unique<DeviceBridge>(DeviceSetup{});
    }

    /// The package methods that the daemon got, with their arguments.
    std::vector<std::string> requests() const
    {
        // Leaves out the other calls that the daemon records, so the tests compare just the
        // requests that name files or packages.
        std::vector<std::string> result;
        for (const auto &record : packagekit->records()) {
            const std::string member(record.at("member").as_string());
            if (member == "InstallFiles" || member == "Resolve" || member == "RemovePackages")
                result.push_back(member + boost::json::serialize(record.at("args")));
        }
        return result;
    }

    TestSupport::PrivateBus bus{"vexil-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<TestSupport::StandIn> packagekit;
    std::unique_ptr<DeviceBridge> device;
};

TEST_F(Packages, InstallAnswersOnceAfterTheTransactionsExit)
{
    // The scripted exit value 2 has to reach the tool as status 1. The same command without a
    // scripted exit is answered with status 0 in the removal test below.
    start(R"({"exits": {"InstallFiles": 2}})");
    EXPECT_EQ(device->ask("installApp", R"(["/tmp/a.rpm"])"), (QJsonObject{{"status", 1}, {"value", ""}}));
    EXPECT_EQ(requests(), std::vector<std::string>{R"(InstallFiles[1,["/tmp/a.rpm"]])"});
}

TEST_F(Packages, RemoveResolvesThenRemovesEachInstalledPackage)
{
    start(R"({"resolved": ["hello;1.0-1;noarch;installed", "hello;2.0-1;noarch;installed"]})");
    EXPECT_EQ(device->ask("removeApp", R"(["hello"])"), (QJsonObject{{"status", 0}, {"value", ""}}));
    // The answer can arrive before the second removal has been recorded, so the test waits for all
    // three requests: one Resolve and one RemovePackages for each of the two resolved packages.
    ASSERT_TRUE(spinUntil([&] { return requests().size() >= 3; })) << requests().size();
    EXPECT_EQ(requests(),
              (std::vector<std::string>{R"(Resolve[4,["hello"]])",
                                        R"(RemovePackages[2,["hello;1.0-1;noarch;installed"],true,false])",
                                        R"(RemovePackages[2,["hello;2.0-1;noarch;installed"],true,false])"}));
    // The second removal's end answers nobody: the next command gets its own answer.
    EXPECT_EQ(device->ask("installApp", R"(["/tmp/a.rpm"])"), (QJsonObject{{"status", 0}, {"value", ""}}));
}

TEST_F(Packages, RemoveOfANameNothingResolvesToAnswersStatusOne)
{
    start("{}");
    // With no package resolved there is no removal whose end could answer the tool, so the empty
    // result itself must produce the failure.
    EXPECT_EQ(device->ask("removeApp", R"(["ghost"])"), (QJsonObject{{"status", 1}, {"value", ""}}));
}

TEST_F(Packages, AWaitEndsWhenThePackageDaemonLeavesTheBus)
{
    start(R"({"exits": {"InstallFiles": null}})");
    QTimer poll;
    // ask() blocks the test, so the daemon is taken away from a timer that runs during the wait.
    // It goes only after InstallFiles was recorded, which puts its exit in the middle of the
    // request. The timer keeps firing afterwards, hence the null check before requests() uses the
    // pointer.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (packagekit && !requests().empty())
            packagekit.reset();
    });
    poll.start(10);
    EXPECT_EQ(device->ask("installApp", R"(["/tmp/a.rpm"])"), (QJsonObject{{"status", 1}, {"value", ""}}));
}

TEST(InstalledPackages, AreLookedUpByTheirExactName)
{
    TestSupport::RpmBuilder builder;
    const auto package = builder.build("Name: hello\nVersion: 1.0\nRelease: 1\nSummary: s\nLicense: MIT\n"
                                       "BuildArch: noarch\n%description\nd\n%files\n");
    const TestSupport::TempDir home("vexil-rpm");
    const std::string dbPath = (home / "rpmdb").string();
    // rpm reads .rpmmacros from the home folder, so pointing HOME here later leads the bridge's
    // lookup to this database and not to the machine's own.
    home.write(".rpmmacros", "%_dbpath " + dbPath + "\n");
    // Runs before HOME is changed, so it has to name the database itself. --justdb records the
    // package without unpacking files, and --nodeps is needed as the new database holds nothing
    // that could meet a dependency.
    const auto installed =
        TestSupport::Process::run({"rpm", "--dbpath", dbPath, "-i", "--justdb", "--nodeps", package.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const TestSupport::ScopedEnv homeEnv("HOME", home.path().string());
    DeviceBridge device(DeviceSetup{});
    // "hell" rules out a match by prefix. "hello-1.0" rules out a match by name and version, which
    // rpm's own queries would accept.
    for (const auto &[name, expected] : {std::pair{"hello", true}, {"hell", false}, {"hello-1.0", false}})
        EXPECT_EQ(device.ask("isAppInstalled", "[\"" + QByteArray(name) + "\"]"),
                  (QJsonObject{{"status", 0}, {"value", expected}}))
            << name;
}

/// A password request's datagram socket "sck.test" in a temporary folder.
class PasswordRequest : public testing::Test {
protected:
    PasswordRequest()
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / "sck.test").string();
        // Copies at most one byte less than the field holds. The structure was zeroed, so the path
        // stays null-terminated.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        // Matches the "sck." name pattern but is no socket, so a search of the folder has to pass
        // over it and still find sck.test.
        dir.write("sck.regular", "a regular file is no request");
    }
    ~PasswordRequest() override { ::close(fd); }

    /// The datagram waiting on the socket, or "<none>".
    QByteArray received() const
    {
        char buffer[512];
        const ssize_t size = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        return size < 0 ? QByteArray("<none>") : QByteArray(buffer, int(size));
    }

    QString folder() const { return QString::fromStdString(dir.path().string()); }

    TestSupport::TempDir dir{"vexil-ask"};
    int fd = -1;
};

TEST_F(PasswordRequest, SendsTheWholePasswordOrACancellation)
{
    // The two umlauts take two bytes each in UTF-8, so 25 characters become 27 bytes. A length
    // counted in characters would cut off the last two.
    const QString password = QStringLiteral("pässwörd-of-25-characters");
    ASSERT_EQ(password.size(), 25);
    // Made before the bridge and so destroyed after it, which puts the bridge's whole life under
    // the log check at the end.
    LogCapture log;
    DeviceBridge device({QString(), folder()});
    const QJsonObject delivered{{"status", 0}, {"value", ""}};
    // Builds ["system:unlock",[secret,params]]. `params` may be any JSON value, so that a wrong
    // type can be sent too. The compact form has no line breaks, which matters because a newline
    // ends a command.
    const auto execute = [&](const QJsonValue &secret, const QJsonValue &params) {
        return device.ask(
            "execute",
            QJsonDocument(QJsonArray{"system:unlock", QJsonArray{secret, params}}).toJson(QJsonDocument::Compact));
    };

    EXPECT_EQ(execute(password, QJsonArray{folder() + "/sck.test"}), delivered);
    EXPECT_EQ(received(), "+" + password.toUtf8());
    EXPECT_EQ(execute("", QJsonArray{}), delivered);
    EXPECT_EQ(received(), "-");
    // A second value that is no list is ignored: the folder is searched.
    EXPECT_EQ(execute("x", "not a list"), delivered);
    EXPECT_EQ(received(), "+x");
    EXPECT_EQ(execute("x", QJsonArray{folder() + "/sck.gone"}),
              (QJsonObject{{"status", 1}, {"value", "socket connect failed"}}));
    // 120 characters are more than a socket address can hold (108 bytes on Linux), so this path
    // must fail like an unreachable one and not be cut to a shorter path.
    EXPECT_EQ(execute("x", QJsonArray{folder() + "/" + QString(120, 'a')}),
              (QJsonObject{{"status", 1}, {"value", "socket connect failed"}}));
    // Neither failed request fell back to the working socket in the same folder: a path that was
    // named is the only one tried.
    EXPECT_EQ(received(), "<none>");
    // Looks for the start of the password, so a log line holding just a part of it is caught as
    // well.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("pässw"))) << line.toStdString();
}

TEST_F(PasswordRequest, WithoutARequestAnswersWhyNothingWasSent)
{
    const TestSupport::TempDir empty("vexil-ask-empty");
    const QString emptyFolder = QString::fromStdString(empty.path().string());
    for (const auto &[askDir, answer] : {std::pair{emptyFolder, "no sockets"}, {emptyFolder + "/missing", "no dir"}}) {
        // The folder is fixed when a bridge is made, so each case needs its own. An existing
        // folder without requests and a missing folder must be told apart in the answer.
        DeviceBridge device({QString(), askDir});
        EXPECT_EQ(device.ask("execute", R"(["system:unlock",["secret",[]]])"),
                  (QJsonObject{{"status", 1}, {"value", answer}}));
    }
}

} // namespace
