#include "core/tests/SetguardFixtures.h"

#include "support/DaemonProcess.h"
#include "support/OverlayMounts.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/ViewerPackages.h"
#include "support/WaitFor.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using TestSupport::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char *ApplicationPath = "/ru_2eexample_2eviewer";
// An account the machine's bus knows (its daemon resolves callers' uids), named "kestrane-mdm" in
// the managed-configuration daemon's own user database only.
constexpr const char *ManagementUid = "1";
constexpr const char *AliceUid = "100001";

/// The viewer with a managed-configuration schema, signed with a source.
const fs::path &managedViewer()
{
    static const fs::path signedPackage = [] {
        std::string spec = TestSupport::kViewerSpec;
        spec.replace(spec.find("%files\n"), 7,
                     "mkdir -p $d/setguard\ncat > $d/setguard/configuration.xml <<'XML'\n" +
                         std::string(SetguardTest::TestSchema) +
                         "\nXML\n%files\n/usr/share/ru.example.viewer/setguard\n");
        return TestSupport::SignedRpm(TestSupport::builtPackage(spec)).source().sign();
    }();
    return signedPackage;
}

/// The viewer whose schema declares an entity whose value holds "]>" and 300,000 opening tags. A
/// validating XML parser, like the package manager's check of schemas, sees one entity and an empty
/// configuration; the daemon's reader ends the document type at that "]>" and reads the tags.
const fs::path &hostileViewer()
{
    static const fs::path signedPackage = [] {
        std::string spec = TestSupport::kViewerSpec;
        spec.replace(spec.find("%files\n"), 7, R"(mkdir -p $d/setguard
python3 - $d/setguard/configuration.xml <<'XML'
import sys
with open(sys.argv[1], 'w') as out:
    out.write('<!DOCTYPE configuration [<!ENTITY hidden "]>' + '<a>' * 300000 + '">]>\n<configuration/>\n')
XML
%files
/usr/share/ru.example.viewer/setguard
)");
        return TestSupport::SignedRpm(TestSupport::builtPackage(spec)).source().sign();
    }();
    return signedPackage;
}

/// The peak of the process's resident memory in kB; 0 when it cannot be read.
long peakMemoryKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

/// The managed-configuration daemon beside the real package manager, its hook file in the package
/// manager's hook directory. The daemon reads its fixed folders, so the test runs in a mount
/// namespace of its own: /usr/share and /var/lib are overlays, and the application's folder that
/// the package manager fills in its scratch root is shown at /usr/share/ru.example.viewer. Users
/// come from the user manager's stand-in and, with their homes and the management account
/// "kestrane-mdm", from nss_wrapper.
class SetguardWithPackageManager : public TestSupport::DaemonProcess {
protected:
    void SetUp() override
    {
        DaemonProcess::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: mount namespaces, and callers that run as other users";
        // The machine's own account of that name would stand for the management account that the
        // test gives the daemon through nss_wrapper.
        if (::getpwnam("kestrane-mdm") != nullptr)
            GTEST_SKIP() << "needs a machine without an account named \"kestrane-mdm\"";
        if (const auto refused = mounts.overlay({"/usr/share", "/var/lib"}); !refused.empty())
            GTEST_SKIP() << "needs a private mount namespace with overlays; refused: " << refused;
        fs::create_directories(root("/usr/share/ru.example.viewer"));
        fs::create_directories("/usr/share/ru.example.viewer");
        ASSERT_EQ(mounts.bind(root("/usr/share/ru.example.viewer"), "/usr/share/ru.example.viewer"), "");
        root.write("usr/share/pkm/hooks.d/ru.zyl.Setguard.conf", read(SETGUARD_HOOK_FILE));

        fs::create_directories(users / "home/alice");
        const std::string passwd =
            "root:x:0:0::/root:/bin/sh\nalice:x:" + std::string(AliceUid) + ":100::" + (users / "home/alice").string() +
            ":/bin/sh\nkestrane-mdm:x:" + ManagementUid + ":" + ManagementUid + "::/nonexistent:/bin/false\n";
        users.write("passwd", passwd);
        users.write("group", "root:x:0:\nusers:x:100:alice\n");
        userManager = std::make_unique<TestSupport::StandIn>(
            "usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
            R"({"users": [{"name": "alice", "id": )" + std::string(AliceUid) + "}]}");
    }

    void TearDown() override
    {
        setguard.reset();
        userManager.reset();
        DaemonProcess::TearDown();
    }

    void startSetguard()
    {
        TestSupport::Process::Options options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", (users / "passwd").string()},
                       {"NSS_WRAPPER_GROUP", (users / "group").string()},
                       // Kept for the whole test: the package manager's steps take longer than
                       // the daemon's usual patience.
                       {"SETGUARD_IDLE_TIMEOUT_MS", "120000"}};
        setguard = std::make_unique<TestSupport::Process>(std::vector<std::string>{SETGUARD_DAEMON_PROGRAM}, options,
                                                          setguardLog.string(), setguardLog.string());
        ASSERT_TRUE(TestSupport::waitForNameOwner(systemBus().address(), "ru.zyl.Setguard")) << read(setguardLog);
    }

    /// gdbus's answer as the user, or "error: " and its message.
    static std::string call(const std::string &uid, const std::string &path, const std::string &method,
                            const std::vector<std::string> &arguments = {})
    {
        std::vector<std::string> argv{"setpriv",         "--reuid",       uid,    "--regid",  uid,
                                      "--clear-groups",  "gdbus",         "call", "--system", "--dest",
                                      "ru.zyl.Setguard", "--object-path", path,   "--method", method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = TestSupport::Process::run(argv);
        return result.exitCode == 0 ? result.out : "error: " + result.err;
    }

    static bool served(const std::string &path)
    {
        const auto answer = call("0", path, "org.freedesktop.DBus.Introspectable.Introspect");
        return answer.find("ru.zyl.Setguard.Application1") != std::string::npos;
    }

    TestSupport::OverlayMounts mounts;
    TestSupport::TempDir users{"setguard-users"};
    fs::path setguardLog = logDirectory / "setguard.log";
    std::unique_ptr<TestSupport::StandIn> userManager;
    std::unique_ptr<TestSupport::Process> setguard;
};

TEST_F(SetguardWithPackageManager, InstalledSchemaIsManagedUntilItsPackageIsRemoved)
{
    startDaemon();
    startSetguard();
    ASSERT_FALSE(served(ApplicationPath));

    install(managedViewer());
    EXPECT_TRUE(waitFor([] { return served(ApplicationPath); })) << read(setguardLog) << log();
    EXPECT_EQ(call("0", "/ru/zyl/Setguard/Admin1", "ru.zyl.Setguard.Admin1.GetApplications"),
              "(['ru.example.viewer'],)\n");

    const std::string admin = "/ru/zyl/Setguard/Admin1";
    EXPECT_EQ(call(ManagementUid, admin, "ru.zyl.Setguard.Admin1.ChangeConfiguration",
                   {"ru.example.viewer", "--", "-1", "{'limit': <7>}"}),
              "()\n");
    EXPECT_EQ(call(ManagementUid, admin, "ru.zyl.Setguard.Admin1.ChangeConfiguration",
                   {"ru.example.viewer", AliceUid, "{'mode': <'b'>}"}),
              "()\n");
    const fs::path global = "/var/lib/setguard/ru.example.viewer/settings.json";
    const fs::path alices = users / "home/alice/.config/setguard/ru.example.viewer/settings.json";
    EXPECT_TRUE(fs::exists(global)) << read(setguardLog);
    EXPECT_TRUE(fs::exists(alices)) << read(setguardLog);
    EXPECT_THAT(call("65534", admin, "ru.zyl.Setguard.Admin1.GetApplications"),
                testing::HasSubstr("org.freedesktop.DBus.Error.AccessDenied"));
    // The user manager's current user is 100000 here, so nobody is refused the application's values too.
    EXPECT_THAT(call("65534", ApplicationPath, "ru.zyl.Setguard.Application1.GetConfiguration"),
                testing::HasSubstr("org.freedesktop.DBus.Error.AccessDenied"));

    remove(TestSupport::kViewerId);
    EXPECT_TRUE(waitFor([] { return !served(ApplicationPath); })) << read(setguardLog) << log();
    EXPECT_FALSE(fs::exists(global));
    EXPECT_FALSE(fs::exists(alices));
    EXPECT_EQ(call("0", admin, "ru.zyl.Setguard.Admin1.GetApplications"), "(@as [],)\n");
    EXPECT_TRUE(setguard->running()) << read(setguardLog);
}

TEST_F(SetguardWithPackageManager, ASchemaNestedBeyondTheBoundsIsRefusedAndTheDaemonKeepsServing)
{
    startDaemon();
    startSetguard();
    install(hostileViewer());
    ASSERT_TRUE(waitFor([] { return served(ApplicationPath); })) << read(setguardLog) << log();

    for (const std::string user : {"-1", AliceUid}) {
        EXPECT_THAT(call("0", "/ru/zyl/Setguard/Admin1", "ru.zyl.Setguard.Admin1.GetConfiguration",
                         {"ru.example.viewer", "--", user}),
                    testing::HasSubstr("ru.zyl.Setguard.Error.Internal: Internal error occurred"))
            << read(setguardLog);
    }
    EXPECT_THAT(read(setguardLog), testing::HasSubstr("nesting deeper than 64 levels"));
    EXPECT_EQ(call("0", "/ru/zyl/Setguard/Admin1", "ru.zyl.Setguard.Admin1.GetApplications"),
              "(['ru.example.viewer'],)\n");
    ASSERT_TRUE(setguard->running()) << read(setguardLog);
    const long peak = peakMemoryKb(setguard->pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 50 * 1024) << "kB at the peak";
}

} // namespace
