/*
 * Checks how the bridge comes up and whom it serves: the session environment it derives from
 * login.defs, the listening socket it inherits or opens itself, and the users it turns away. Two
 * tests run the built program as a child process, one runs a bridge inside the test process, and
 * one calls the environment function directly. Tests that need root for namespaces or a change of
 * user skip themselves without it.
 */
#include "BridgeWorld.h"
#include "FirstUserSession.h"

#include <QFile>
#include <QTcpServer>
#include <QtEndian>
#include <filesystem>
#include <fstream>
#include <support/OverlayMounts.h>
#include <support/Process.h>
#include <support/ScopedEnv.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

namespace {

using namespace Replies;
using TestSupport::Process;

TEST(FirstUserSession, PointsTheProcessAtTheSessionOfTheFirstUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a login.defs of the test's own needs root for a mount namespace";
    // Has to succeed before the loop below, which truncates /etc/login.defs; if the overlay is
    // refused, the test skips rather than write there.
    TestSupport::OverlayMounts mounts;
    const std::string refused = mounts.overlay({"/etc"});
    if (!refused.empty())
        GTEST_SKIP() << refused;
    // A commented UID_MIN or one that is no number falls back to 100000. Of two UID_MIN lines the
    // second supplies the result here, and hexadecimal is read: 0x186A2 is 100002.
    const struct {
        const char *loginDefs;
        const char *uid;
    } table[] = {
        {"# first regular user\nUID_MIN\t\t 100001\nUID_MAX 200000\n", "100001"},
        {"#UID_MIN 5\nUID_MAX 60000\n", "100000"},
        {"UID_MIN 1000\nUID_MIN 0x186A2\n", "100002"},
        {"UID_MIN many\n", "100000"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.loginDefs);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before useFirstUserSession() runs.
        std::ofstream("/etc/login.defs", std::ios::trunc) << row.loginDefs;
        // One variable starts with a wrong value and the other unset, so each row shows both an
        // overwrite and a first setting.
        const TestSupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/elsewhere");
        const TestSupport::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        useFirstUserSession();
        EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/run/user/") + row.uid);
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"),
                  QByteArray("unix:path=/run/user/") + row.uid + "/dbus/user_bus_socket");
    }
}

quint16 freePort()
{
    // Port 0 lets the kernel choose a port. The probe closes on return so that a program can bind
    // that number; nothing reserves it in between.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(BridgeProgram, TakesOverTheListeningSocketThatSystemdHandsIt)
{
    const quint16 port = freePort();
    // systemd-socket-activate holds the port itself and starts the bridge when a connection
    // arrives, so a reply proves that the bridge accepts on the inherited socket.
    Process program({"systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), VEXIL_BRIDGE_PROGRAM});
    Peer tool(port);
    tool.send(BridgeWorld::command("getStatus"));
    const QJsonObject reply = tool.reply();
    EXPECT_EQ(reply.value("status"), 0);
    EXPECT_EQ(reply.value("value").toObject().value("ready"), true);
}

// The address as the kernel's socket table prints it: the IPv4 word in host byte order.
QByteArray tableAddress(quint32 address, quint16 port)
{
    return QByteArray::number(qToBigEndian(address), 16).rightJustified(8, '0').toUpper() + ':' +
           QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

QList<QByteArray> listeningAddresses(pid_t pid)
{
    QList<QByteArray> listening;
    // The tables under a process's own /proc entry show its network namespace. tcp6 is read too,
    // so that an IPv6 listener cannot go unnoticed.
    for (const char *table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address and field 3 the state, where 0A means listening. The
            // size check also drops the empty piece after the last newline.
            if (fields.size() > 3 && fields.at(3) == "0A")
                listening.append(fields.at(1));
        }
    }
    return listening;
}

TEST(BridgeProgram, ListensOnlyOnTheLoopbackAddressWithoutASocketFromSystemd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace of the test's own needs root";
    const TestSupport::TempDir dir("vexil-netns");
    // A new network namespace starts with its loopback interface down, hence the ip command. The
    // exec keeps the process id, so program.pid() is the bridge once it runs.
    Process program({"unshare", "--net", "sh", "-c", std::string("ip link set lo up && exec ") + VEXIL_BRIDGE_PROGRAM},
                    {}, {}, (dir / "stderr").string());
    const auto netns = [](const std::string &process) {
        return std::filesystem::read_symlink("/proc/" + process + "/ns/net");
    };
    QList<QByteArray> listening;
    const bool started = spinUntil([&] {
        std::error_code error;
        const auto own = std::filesystem::read_symlink("/proc/" + std::to_string(program.pid()) + "/ns/net", error);
        // Until unshare has done its work the child still shares the test's namespace, and its
        // tables would list the host's listeners.
        if (!error && own != netns("self"))
            listening = listeningAddresses(program.pid());
        return !listening.isEmpty() || !program.running();
    });
    if (!program.running())
        GTEST_SKIP() << "no network namespace here: " << dir.read("stderr");
    ASSERT_TRUE(started);
    EXPECT_EQ(listening, QList<QByteArray>{tableAddress(0x7F000001, 8888)});
}

TEST(BridgeProgram, ClosesConnectionsOfOtherUsersUnanswered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root to change its user";
    const TestSupport::TempDir dir("vexil-nobody");
    QABridge bridge{nullptr, 0, 30000, QString::fromStdString((dir / "driver").string())};
    bridge.start();
    const LogCapture log;
    // cat ends only when the bridge closes the connection, so the end of the script is itself the
    // sign of the close.
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(bridge.commandPort()) +
                               " && printf '%s' '" + BridgeWorld::command("getStatus").toStdString() +
                               "' >&3 && cat <&3";
    Process nobody({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c", script}, {},
                   (dir / "stdout").string(), (dir / "stderr").string());
    ASSERT_TRUE(spinUntil([&] { return !nobody.running(); }));
    EXPECT_EQ(dir.read("stdout"), "");
    // Empty output alone would also fit a client that never connected; the log line with its user
    // id rules that out.
    EXPECT_FALSE(log.lines().filter("65534").isEmpty()) << dir.read("stderr");
}

} // namespace
