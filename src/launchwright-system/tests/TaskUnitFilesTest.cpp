/*
 * Calls the writers of unit and policy files directly, without a service, and compares what they
 * write under a scratch root. The task's settings go through buildUnitProperties, which can refuse
 * them, and then into writeUnitFile; policies come from writeDBusPolicy. Where the text alone
 * proves little, the real readers decide: systemd-analyze for units, a dbus-daemon for policies
 * and libsystemd for object path escapes. The fixture sets LAUNCHWRIGHT_ROOTFS before a test body
 * runs, so the files land in the scratch root.
 */
#include "SystemTaskRoot.h"

#include "Core/ObjectPathElement.h"
#include "Core/TaskManagerPrivate.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QFile>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing unit fails as a text mismatch.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The unit and policy writers over a scratch root, checked by systemd's and the bus daemon's own parsers.
class TaskUnitFilesTest : public ::testing::Test {
protected:
    void SetUp() override { laySystemTaskRoot(root); }

    // Hints and startup info are separate sources, and some keys count in only one of them. The
    // file is written only if the settings were accepted; the error goes back to the test either
    // way.
    Core::Error write(const QVariantMap &hints, const QVariantMap &startupInfo = {})
    {
        QVariantMap properties;
        const Core::Error error = Core::TaskManagerPrivate::buildUnitProperties(properties, backup, startupInfo, hints);
        if (!error.isError()) {
            EXPECT_TRUE(Core::TaskManagerPrivate::writeUnitFile(backup.id, properties));
        }
        return error;
    }

    std::string unit() const { return fileText(systemTaskUnitPath(root, "backup")); }

    // A bus daemon that denies every name and then reads the task's policy; null when it refused to start.
    std::unique_ptr<TestSupport::Process> startPolicyBus()
    {
        // The default policy denies all names, so a name can be owned only through the included
        // file. Its rules for a user are applied after the default ones and therefore win.
        root.write("policy-bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <listen>unix:path=" +
                       policySocket.string() +
                       "</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <deny own=\"*\"/>\n"
                       "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"method_return\"/>\n"
                       "    <allow send_type=\"signal\"/>\n    <allow send_type=\"error\"/>\n"
                       "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"signal\"/>\n"
                       "    <allow receive_type=\"error\"/>\n  </policy>\n"
                       "  <include>" +
                       systemTaskPolicyPath(root, "backup") + "</include>\n</busconfig>\n");
        // Clients under other uids must be able to enter the folder to reach the socket.
        fs::permissions(root.path(), fs::perms(0755), fs::perm_options::add);
        auto daemon = std::make_unique<TestSupport::Process>(std::vector<std::string>{
            "dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (root / "policy-bus.conf").string()});
        // Also stops waiting when the daemon exits, which it does on a configuration it cannot
        // parse.
        EXPECT_TRUE(TestSupport::waitFor([&] { return fs::exists(policySocket) || !daemon->running(); }));
        return daemon->running() ? std::move(daemon) : nullptr;
    }

    // Declared first because the socket path and the environment entry below are built from it,
    // and members are initialised in this order.
    TestSupport::TempDir root{"lw-system-units"};
    const fs::path policySocket = root / "policy-bus";
    TestSupport::ScopedEnv rootfs{"LAUNCHWRIGHT_ROOTFS", root.path().string()};
    const Core::ApplicationRegistry::TaskInfo backup{
        Core::ApplicationTaskId(QStringLiteral("org.test.app.task_backup")),
        QStringLiteral("backup"),
        QStringLiteral("/usr/bin/org-test-app --backup"),
        {},
        {}};
};

TEST_F(TaskUnitFilesTest, AUserAloneGivesTheThreeServiceLinesAndTheInstallLine)
{
    ASSERT_FALSE(write({{QStringLiteral("User"), QStringLiteral("nobody")}}).isError());
    EXPECT_EQ(unit(), backupUnitText(root));
}

// The second half writes over the first file: a Weight of 0 must give the same text as no Weight,
// with nothing left of the earlier settings.
TEST_F(TaskUnitFilesTest, HintsAddTheirSettingsAndTheCallersEnvironmentComesFirst)
{
    ASSERT_FALSE(write({{QStringLiteral("User"), QStringLiteral("nobody")},
                        {QStringLiteral("Weight"), -500},
                        {QStringLiteral("CPULimit"), 60},
                        {QStringLiteral("Homeless"), true},
                        {QStringLiteral("Params"), QStringList{QStringLiteral("--full")}}},
                       {{QStringLiteral("Environment"), QStringList{QStringLiteral("TALVOR_APP_ID=mine")}},
                        {QStringLiteral("Params"), QStringList{QStringLiteral("--ignored")}}})
                     .isError());
    const std::string text = unit();
    // systemd lets the later assignment of a variable win, so the caller's "mine" is overridden by
    // the real application id after it.
    EXPECT_NE(text.find("\nEnvironment=TALVOR_APP_ID=mine TALVOR_APP_ID=org.test.app "), std::string::npos) << text;
    EXPECT_NE(text.find("\nLimitCPU=60\nOOMScoreAdjust=-500\nUser=nobody\n"), std::string::npos) << text;
    // Params count only as a hint: --full is appended to the command, while --ignored from the
    // startup info appears nowhere.
    EXPECT_NE(text.find("-- /usr/bin/org-test-app --backup --full\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("${HOME}"), std::string::npos) << text;

    ASSERT_FALSE(write({{QStringLiteral("User"), QStringLiteral("nobody")}, {QStringLiteral("Weight"), 0}}).isError());
    EXPECT_EQ(unit(), backupUnitText(root));
}

TEST_F(TaskUnitFilesTest, RefusedSettingsWriteNothing)
{
    const QVariant nobody = QStringLiteral("nobody");
    struct Case {
        QVariantMap hints;
        QString message;
    };
    // "0" and "00" are both uid 0 in other spellings. 4294967296 is 2^32, which would wrap to 0,
    // and so to root, in a 32-bit uid. The Params value would add a User=root line of its own, and
    // a backslash at the end of a line joins it with the next one in a unit file.
    const QList<Case> cases = {
        {{}, QStringLiteral("Missing required User key")},
        {{{QStringLiteral("User"), QString()}}, QStringLiteral("Missing required User key")},
        {{{QStringLiteral("User"), QStringLiteral("root")}}, QStringLiteral("User cannot be root")},
        {{{QStringLiteral("User"), QStringLiteral("0")}}, QStringLiteral("User cannot be root")},
        {{{QStringLiteral("User"), QStringLiteral("00")}}, QStringLiteral("User cannot be root")},
        {{{QStringLiteral("User"), QStringLiteral("no-such-user")}}, QStringLiteral("No such user: no-such-user")},
        {{{QStringLiteral("User"), QStringLiteral("4294967296")}}, QStringLiteral("No such user: 4294967296")},
        // The accounts of system services: Debian's "daemon" (1) and its number.
        {{{QStringLiteral("User"), QStringLiteral("daemon")}},
         QStringLiteral("User cannot be a system account: daemon")},
        {{{QStringLiteral("User"), QStringLiteral("1")}}, QStringLiteral("User cannot be a system account: 1")},
        {{{QStringLiteral("User"), nobody}, {QStringLiteral("Weight"), 5000}},
         QStringLiteral("Weight must lie between -1000 and 1000")},
        {{{QStringLiteral("User"), nobody}, {QStringLiteral("Weight"), -1001}},
         QStringLiteral("Weight must lie between -1000 and 1000")},
        {{{QStringLiteral("User"), nobody}, {QStringLiteral("Params"), QStringList{QStringLiteral("a\nUser=root")}}},
         QStringLiteral("Task settings may not hold line breaks")},
        {{{QStringLiteral("User"), QStringLiteral("nobody\r")}},
         QStringLiteral("Task settings may not hold line breaks")},
        {{{QStringLiteral("User"), QStringLiteral("nobody\\")}},
         QStringLiteral("Task settings may not hold line breaks")},
    };
    for (const Case &c : cases) {
        const Core::Error error = write(c.hints);
        EXPECT_EQ(error.code(), Core::Error::InvalidArgs) << c.message.toStdString();
        EXPECT_EQ(error.message(), c.message);
        // Each case uses the same scratch root, so a file from an earlier case would show here as
        // well.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(systemTaskUnitPath(root, "backup"))));
    }
}

// In a command line systemd splits at spaces, expands $ as a variable and reads % as a specifier,
// so each of these has to be escaped to arrive as written.
TEST_F(TaskUnitFilesTest, SystemdReadsBackArgumentsItWouldOtherwiseSplitOrExpand)
{
    if (TestSupport::Process::run({"sh", "-c", "command -v systemd-analyze"}).exitCode != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    ASSERT_FALSE(write({{QStringLiteral("User"), QStringLiteral("nobody")},
                        {QStringLiteral("Params"), QStringList{QStringLiteral("a b"), QStringLiteral("$HOME"),
                                                               QStringLiteral("100%"), QStringLiteral("\"")}}},
                       {{QStringLiteral("Environment"), QStringList{QStringLiteral("GREETING=hello world 100%")}}})
                     .isError());
    const std::string text = unit();
    // The four arguments become "a b" in quotes, $$HOME, 100%% and a quoted, escaped quotation
    // mark.
    EXPECT_NE(text.find("-- /usr/bin/org-test-app --backup \"a b\" $$HOME 100%% \"\\\"\"\n"), std::string::npos)
        << text;
    // The quotes enclose the whole assignment, name included, as systemd would otherwise end it at
    // the first space.
    EXPECT_NE(text.find("\nEnvironment=\"GREETING=hello world 100%%\" TALVOR_APP_ID="), std::string::npos) << text;
    const auto verify =
        TestSupport::Process::run({"systemd-analyze", "verify", "--man=no", systemTaskUnitPath(root, "backup")});
    // The unit must also be accepted as a whole by systemd's own parser, not just match the
    // expected text.
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err << text;
}

TEST_F(TaskUnitFilesTest, ThePolicyLetsTheTaskUserOwnTheNameAndNoOneElse)
{
    ASSERT_TRUE(Core::TaskManagerPrivate::writeDBusPolicy(backup.id, QStringLiteral("org.test.app.backup"),
                                                          QStringLiteral("nobody")));
    const std::string policy = systemTaskPolicyPath(root, "backup");
    EXPECT_EQ(fileText(policy), backupPolicyText());

    const auto daemon = startPolicyBus();
    ASSERT_TRUE(daemon);
    // Asks for the name as the given uid, which needs the test to run as root. gdbus leaves the
    // bus when it is done, so the name is free again for the next caller.
    const auto requestName = [&](int uid) {
        return TestSupport::Process::run({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                          "--clear-groups", "gdbus", "call", "--address",
                                          "unix:path=" + policySocket.string(), "--dest", "org.freedesktop.DBus",
                                          "--object-path", "/org/freedesktop/DBus", "--method",
                                          "org.freedesktop.DBus.RequestName", "org.test.app.backup", "0"});
    };
    const auto owner = requestName(65534);
    // 1 is the bus's code for having become the primary owner; 65534 is the uid of nobody.
    EXPECT_EQ(owner.out, "(uint32 1,)\n") << owner.err;
    const auto other = requestName(1);
    // An occupied name would give a reply code and no error, so AccessDenied shows that the policy
    // refused uid 1.
    EXPECT_NE(other.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << other.out << other.err;
}

TEST_F(TaskUnitFilesTest, PolicyValuesCannotAddAttributesOrElements)
{
    // Neither value is a valid name; they stand for the characters that XML gives a meaning.
    // writeDBusPolicy is expected to escape them, not to refuse them.
    ASSERT_TRUE(Core::TaskManagerPrivate::writeDBusPolicy(backup.id, QStringLiteral("a\"b"), QStringLiteral("a&b<'>")));
    const std::string policy = fileText(systemTaskPolicyPath(root, "backup"));
    EXPECT_NE(policy.find("<policy user=\"a&amp;b&lt;&apos;&gt;\">"), std::string::npos) << policy;
    EXPECT_NE(policy.find("<allow own=\"a&quot;b\"/>"), std::string::npos) << policy;
    // The bus daemon exits at start on a file it cannot parse: this one it reads.
    EXPECT_TRUE(startPolicyBus());
}

// Compares the project's own escaping with sd_bus_path_encode on edge cases: a leading digit, the
// empty string, bytes beyond ASCII and the underscore, which is the escape character itself.
TEST(ObjectPathElementTest, EscapesUnitNamesAsLibsystemdDoes)
{
    for (const char *name :
         {"lw_task.org.app.task_sync.service", "abc123", "1abc", "", "a-b", "\xc3\xbc", "a b/c", "_"}) {
        char *encoded = nullptr;
        ASSERT_GE(sd_bus_path_encode("/p", name, &encoded), 0) << name;
        // Drops the three characters "/p/": "a-b" comes back as "/p/a_2db" and leaves "a_2db". The
        // string is allocated by the library and has to be freed here.
        const std::string expected = std::string(encoded).substr(3);
        ::free(encoded);
        EXPECT_EQ(Core::escapeObjectPathElement(QString::fromUtf8(name)).toStdString(), expected) << name;
    }
}
