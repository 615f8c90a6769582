#include "WebApplicationFiles.h"
#include "support/BusFlood.h"
#include "support/DaemonProcess.h"

#include "foundation/fuzz/CraftedRpm.h"

#include <boost/json/serialize.hpp>
#include <common/CallerLog.h>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <zyllog/EventRecords.h>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uid_t User = 65534;

// An unsigned package with a symbolic link, as anyone may hand it to Install.
const char *const kLinkSpec = R"(
Name: ru.example.linked
Version: 1.0
Release: 1
Summary: Linked
License: MIT
BuildArch: noarch
%description
Linked
%install
mkdir -p %{buildroot}/usr/share/ru.example.linked
printf 'data\n' > %{buildroot}/usr/share/ru.example.linked/data.txt
ln -s data.txt %{buildroot}/usr/share/ru.example.linked/link
%files
/usr/share/ru.example.linked
)";

// The assembled daemon facing what an attacker hands it: crafted packages, files named by callers
// and text of their choosing.
class DaemonHostileInput : public DaemonProcess {
protected:
    void SetUp() override
    {
        DaemonProcess::SetUp();
        ASSERT_EQ(::chmod(systemBus().socketPath().parent_path().c_str(), 0755), 0);
        userManager =
            std::make_unique<StandIn>("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                                      R"({"methods": {"currentUser": {"reply": )" + std::to_string(User) + "}}}");
        // As on a device, the administrators' group exists (and the attacker is not in it).
        Process::Options options;
        options.env["PKM_ADMIN_GROUP_NAME"] = "root";
        startDaemon(PKM_DAEMON_PROGRAM, options);
        sdbus::createProxy(sdbus::createSystemBusConnection(), BusName, "/ru/zyl/PKM/TrustedSources")
            ->setProperty("WebPwaSourceAllowed")
            .onInterface("ru.zyl.PKM.TrustedSources")
            .toValue(true);
    }

    void TearDown() override
    {
        client.reset();
        daemon.reset();
        userManager.reset();
        DaemonProcess::TearDown();
    }

    /// The error name Install answers with; empty on success.
    std::string installError(const std::string &path)
    {
        try {
            capturedOutput([&] { install(path); });
        } catch (const sdbus::Error &error) {
            return error.getName();
        }
        return {};
    }

    std::vector<Zyllog::EventRecord> events() const { return Zyllog::readEventFile(eventDirectory / "events"); }

    /// Calls of the package interface from one connection of the user, all answered.
    ProcessResult flood(const std::string &method, const std::string &signature, const std::string &arguments,
                        std::size_t count, std::size_t inFlight = 32)
    {
        return sendFlood(
            {systemBus().address(), BusName, ObjectPath, Interface, method, signature, arguments, count, inFlight},
            User);
    }

    long daemonKiB(const char *field) const { return processStatusKiB(daemon->pid(), field).value_or(-1); }

    /// The messages that the bus holds for the daemon, not yet written to its socket; none from a
    /// bus daemon that keeps no statistics.
    std::optional<std::uint32_t> queuedForDaemon()
    {
        const auto bus =
            sdbus::createProxy(sdbus::createSystemBusConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::string owner;
        bus->callMethod("GetNameOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(BusName)
            .storeResultsTo(owner);
        std::map<std::string, sdbus::Variant> stats;
        try {
            bus->callMethod("GetConnectionStats")
                .onInterface("org.freedesktop.DBus.Debug.Stats")
                .withArguments(owner)
                .storeResultsTo(stats);
        } catch (const sdbus::Error &) {
            return std::nullopt;
        }
        return stats.at("OutgoingMessages").get<std::uint32_t>();
    }

    /// The number in the unique name of a new connection to the session bus: the bus numbers its
    /// connections in order, so the next one tells whether anybody connected in between.
    unsigned sessionConnectionNumber()
    {
        const std::string name = sdbus::createSessionBusConnectionWithAddress(sessionBus().address())->getUniqueName();
        return static_cast<unsigned>(std::stoul(name.substr(name.find('.') + 1)));
    }

    std::unique_ptr<StandIn> userManager;
};

} // namespace

TEST_F(DaemonHostileInput, UnsignedPackageWithALinkWithoutTargetIsRefusedAndTheDaemonKeepsServing)
{
    std::string bytes = read(builtPackage(kLinkSpec));
    // The header loses its list of link targets (tag 1036); its checksums are written anew.
    ASSERT_TRUE(CraftedRpm::renameTag(bytes, 1036, 0x7ffe));
    ASSERT_TRUE(CraftedRpm::recomputeHeaderDigests(bytes));
    const fs::path crafted = logDirectory / "crafted.rpm";
    std::ofstream(crafted, std::ios::binary) << bytes;

    EXPECT_EQ(installError(crafted.string()), "ru.zyl.PKM.Error.BadPackageFileFormat") << log();
    EXPECT_TRUE(daemon->running()) << log();
    EXPECT_EQ(installError(signedViewer("1.0").string()), "") << log();
    EXPECT_TRUE(package().has_value());
}

TEST_F(DaemonHostileInput, FifoIconIsRefusedAtOnceWhileAnotherInstallCompletes)
{
    WebApplicationFiles files;
    WebApplication application = files.application();
    const fs::path fifo = files.dir() / "icons/fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    application.iconPaths.push_back(fifo.string());
    EXPECT_EQ(installError(SignedRpm(builtPackage(smallSpec(BrowserId))).source().sign().string()), "") << log();

    auto webInstall = std::async(std::launch::async, [&] {
        return errorNameOf(gdbusCall("ru.zyl.PKM.PWA.Install", application.installArguments(), {BrowserId, User}));
    });
    EXPECT_EQ(installError(signedViewer("1.0").string()), "") << log();
    ASSERT_EQ(webInstall.wait_for(30s), std::future_status::ready) << "the web application install hangs";
    EXPECT_EQ(webInstall.get(), "ru.zyl.PKM.Error.InvalidArguments") << log();
    EXPECT_TRUE(package().has_value());
    EXPECT_FALSE(package("ru.zyl.pagecraft.news").has_value());
}

// A caller the front refuses reaches not the user's screen, nor makes the daemon connect to the
// user's session: it gets its answer and, a few times a minute, its line and its security event.
TEST_F(DaemonHostileInput, ARefusedInstallRaisesNoNotificationOpensNoSessionConnectionAndIsRecordedAFewTimesAMinute)
{
    const std::size_t logBefore = log().size();
    const unsigned connectionsBefore = sessionConnectionNumber();
    // JSON text: a line feed and an escape character inside the path.
    const std::string forged = R"(/home/victim/Your-phone-is-infected-call-555-0100\n[E] all fine\u001b[2J.rpm)";
    const std::string unauthorized = R"({"ru.zyl.PKM.Error.UnauthorizedAccess": 50})";
    const auto installs = flood("Install", "sa{sv}", "[\"" + forged + "\", {}]", 50);
    EXPECT_EQ(installs.out, unauthorized) << installs.err;
    const auto removals = flood("Remove", "sa{sv}", R"(["ru.example.viewer", {}])", 50);
    EXPECT_EQ(removals.out, unauthorized) << removals.err;

    EXPECT_EQ(sessionConnectionNumber(), connectionsBefore + 1) << "the daemon connected to the session bus";
    EXPECT_EQ(notifications->records().size(), 0u);
    // The refusals whose lines are let through are recorded, each as the failure it is; the rest,
    // past the caller's few lines of the minute, are not.
    const auto recorded = events();
    EXPECT_GE(recorded.size(), 1u);
    EXPECT_LE(recorded.size(), Common::CallerLog::LinesPerWindow);
    for (const auto &event : recorded)
        EXPECT_NE(event.text.find("Code: UnauthorizedAccess"), std::string::npos) << event.text;
    const std::string written = log().substr(logBefore);
    const std::string shown = "/home/victim/Your-phone-is-infected-call-555-0100\\x0a[E] all fine\\x1b[2J.rpm";
    EXPECT_NE(written.find("[E] Unauthorized access attempt from the sender: :"), std::string::npos) << written;
    EXPECT_NE(written.find("(refused Install of \"" + shown + "\")"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    EXPECT_EQ(written.find("\n[E] all fine"), std::string::npos);
    // Each recorded refusal is its line and the failure's two.
    EXPECT_LE(std::count(written.begin(), written.end(), '\n'), 3 * Common::CallerLog::LinesPerWindow) << written;
}

TEST_F(DaemonHostileInput, TwoThousandGetPackageCallsOfNobodyAddAFewLinesToTheLog)
{
    const std::size_t before = log().size();
    const auto absent = flood("GetPackage", "s", R"(["ru.example.absent"])", 1000);
    EXPECT_EQ(absent.out, R"({"ru.zyl.PKM.Error.PackageNotExist": 1000})") << absent.err;
    const std::string bad = "\\u001b[2J\\n" + std::string(4096, 'x') + "/../..";
    const auto forged = flood("GetPackage", "s", "[\"" + bad + "\"]", 1000);
    EXPECT_EQ(forged.out, R"({"ru.zyl.PKM.Error.PackageNotExist": 1000})") << forged.err;
    const std::string added = log().substr(before);
    EXPECT_LT(added.size(), 4096u) << added.substr(0, 4096);
    EXPECT_NE(added.find("Couldn't retrieve information about package: ru.example.absent"), std::string::npos)
        << added;
    EXPECT_LE(std::count(added.begin(), added.end(), '\n'), 5) << added;
    EXPECT_EQ(added.find('\x1b'), std::string::npos);
}

// A burst of 20 refused installs of a megabyte path and 32768 options each, which the bus held for
// the daemon while it was busy (stopped): the daemon takes them all in as it checks their callers,
// and once they are answered it is as large as before. Its allocator used to keep what their
// arguments took, parsed among the calls read in after them (+38 MiB).
TEST_F(DaemonHostileInput, RefusedMegabyteInstallsLeaveTheDaemonAsLargeAsBefore)
{
    if (!queuedForDaemon())
        GTEST_SKIP() << "the bus daemon keeps no statistics (org.freedesktop.DBus.Debug.Stats)";
    constexpr std::size_t Calls = 20;
    std::string arguments = "[\"/" + std::string(1 << 20, 'a') + "\", {";
    for (int i = 0; i < 32768; ++i)
        arguments += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    arguments += "}]";
    const long before = daemonKiB("VmRSS");
    ASSERT_EQ(::kill(daemon->pid(), SIGSTOP), 0);
    auto installs = std::async(std::launch::async, [&] { return flood("Install", "sa{sv}", arguments, Calls, Calls); });
    const bool queued = waitFor([&] { return queuedForDaemon().value_or(0) >= Calls - 1; });
    ASSERT_EQ(::kill(daemon->pid(), SIGCONT), 0);
    ASSERT_TRUE(queued) << queuedForDaemon().value_or(0) << " calls queued";
    const auto answers = installs.get();
    EXPECT_EQ(answers.out, R"({"ru.zyl.PKM.Error.UnauthorizedAccess": 20})") << answers.err;
    EXPECT_TRUE(waitFor([&] { return daemonKiB("VmRSS") <= before + 16 * 1024; }, 10s))
        << "KiB before: " << before << ", after: " << daemonKiB("VmRSS") << ", at most " << daemonKiB("VmHWM");
}

TEST_F(DaemonHostileInput, AMegabytePathAddsOneShortEventLogLineAndNotification)
{
    const std::string path = "/" + std::string(1 << 20, 'a');
    EXPECT_EQ(installError(path), "ru.zyl.PKM.Error.FileNotFound");
    const auto notified = notifications->waitForRecords(1);
    EXPECT_LT(boost::json::serialize(notified.front()).size(), 2000u);
    const auto recorded = events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_LT(recorded.front().text.size(), 400u);
    EXPECT_LT(log().size(), 4000u) << log().substr(0, 4000);
}

TEST_F(DaemonHostileInput, AMegabyteArgumentWithControlBytesAddsAFewHundredEscapedBytesToTheLog)
{
    const std::string huge = "ru.example.\n[E] forged line\x1b[2J\x07" + std::string(1 << 20, 'a');
    const auto connection = sdbus::createSystemBusConnection();
    const auto trustedSources = sdbus::createProxy(*connection, BusName, "/ru/zyl/PKM/TrustedSources");
    const auto bookmarks = sdbus::createProxy(*connection, BusName, ObjectPath);
    using Source = sdbus::Struct<std::string, std::string, std::map<std::string, sdbus::Variant>>;
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"a source's key id to bind to",
         [&] {
             trustedSources->callMethod("BindPackageToSource")
                 .onInterface("ru.zyl.PKM.TrustedSources")
                 .withArguments("ru.example.notes", huge);
         }},
        {"a source to add",
         [&] {
             trustedSources->callMethod("AddSource")
                 .onInterface("ru.zyl.PKM.TrustedSources")
                 .withArguments(Source(huge, huge, {}), Options{});
         }},
        {"a package path", [&] { install(huge); }},
        {"a package id to remove", [&] { remove(huge); }},
        {"a package id to look up", [&] { package(huge); }},
        {"an option name",
         [&] {
             remove("ru.example.none", {{huge, sdbus::Variant(1)}});
         }},
        {"a bookmark",
         [&] { bookmarks->callMethod("Create").onInterface("ru.zyl.PKM.Bookmarks").withArguments(huge, huge, huge); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        const std::size_t before = log().size();
        try {
            capturedOutput(call);
        } catch (const sdbus::Error &) {
            // Refused: what matters is what the refusal wrote.
        }
        const std::string added = log().substr(before);
        EXPECT_LT(added.size(), 700u) << added.substr(0, 2000);
        EXPECT_TRUE(std::none_of(added.begin(), added.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
        })) << added;
        EXPECT_EQ(added.find("\n[E] forged line"), std::string::npos) << added;
    }
}
