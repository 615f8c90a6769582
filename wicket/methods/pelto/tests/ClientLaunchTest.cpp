/*
 * Checks how the method starts its client: the Firejail command line, the user and groups of the
 * process, the owners and modes of its files, and the cases in which no start may happen. The
 * tests work on real system paths and accounts, change one condition before the attempt, and read
 * the outcome from the recorded Firejail runs, from /proc and from the finish report. Launching is
 * asynchronous, so each test first waits for a socket or a report before it looks at the results.
 */
#include "tests/PeltoWorld.h"

#include "support/qt/SpinUntil.h"

#include <libwicketd/wicketplugininterface.h>

#include <QSettings>

#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace PeltoTest;

// Uses lstat so that a symbolic link is examined itself and not its target. On failure the zeroed
// result would look like a file of root, but the test has already been marked as failed.
struct stat statOf(const fs::path &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The "Uid:", "Gid:" and "Groups:" lines of the process serving the socket.
std::string credentialsOfServer(const fs::path &socketPath)
{
    // The socket's peer credentials give the process id, but no supplementary groups, so these are
    // read from /proc. An empty result means that nobody could be reached at the socket.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    ::close(fd);
    if (!known)
        return {};
    std::ifstream status("/proc/" + std::to_string(peer.pid) + "/status");
    std::string lines;
    for (std::string line; std::getline(status, line);) {
        // The Uid and Gid lines hold the real, effective, saved and file system ids, so four equal
        // numbers show that no other identity is left to return to. The kernel ends the Groups
        // line with a space, which the expected texts keep.
        if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:"))
            lines += line + "\n";
    }
    return lines;
}

using ClientLaunch = PeltoFixture;

TEST_F(ClientLaunch, RunsTheClientInFirejailAsTheUser)
{
    Client client;
    // Unsafe permission names are skipped; of X and Y only Y has a profile, an installed one.
    client.permissions = "X;../Escape;.hidden;Y";
    client.config = R"({"sharedDirectory": "/srv/shared/ru.vt_orbeline/pelto_client"})";
    installClient(client);
    fs::create_directories("/var/lib/kestjail/permissions");
    std::ofstream("/var/lib/kestjail/permissions/Y.permission").flush();
    // This profile exists, so its absence from the command line shows that the name itself is
    // refused and not that a file was missing.
    std::ofstream("/var/lib/kestjail/permissions/.hidden.permission").flush();
    startMethod();
    // Set before the launch and different from 0, which a missing key would give, so that the
    // check of 1000.conf below proves that the count was written.
    method->setOptionInternal(Alice, "attempts", 2);

    method->authenticate(Alice, {{"password", "pw"}});
    // The socket appears only after the folders were prepared and the client was started, so
    // everything checked below is in place by then.
    ASSERT_TRUE(spinUntil([&] { return fs::exists(SocketPath); }));

    // The whole command of the desktop file is expected as one argument, spaces included, with
    // "--no-gui" as a separate one behind it.
    const std::string exec =
        ClientProgram.string() + " --config " + (shared / "client.json").string() + " --listen " + SocketPath.string();
    const std::vector<std::vector<std::string>> expected{{
        "/usr/bin/firejail",
        "--quiet",
        "--template=OrganizationName:ru.vt_orbeline",
        "--template=ApplicationName:pelto_client",
        "--private-bin=ru.vt_orbeline.pelto_client",
        "--whitelist=/usr/share/ru.vt_orbeline.pelto_client",
        "--whitelist=${HOME}/.local/share/ru.vt_orbeline.pelto_client",
        "--whitelist=${HOME}/.config/ru.vt_orbeline.pelto_client",
        "--whitelist=${HOME}/.cache/ru.vt_orbeline.pelto_client",
        "--mkdir=${HOME}/.cache/ru.vt_orbeline/pelto_client",
        "--whitelist=${HOME}/.cache/ru.vt_orbeline/pelto_client",
        "--mkdir=${HOME}/.local/share/ru.vt_orbeline/pelto_client",
        "--whitelist=${HOME}/.local/share/ru.vt_orbeline/pelto_client",
        "--mkdir=${HOME}/.config/ru.vt_orbeline/pelto_client",
        "--whitelist=${HOME}/.config/ru.vt_orbeline/pelto_client",
        "--whitelist=/srv/shared/ru.vt_orbeline/pelto_client",
        "--dbus-user.own=ru.vt_orbeline.pelto_client",
        "--dbus-system.talk=ru.zyl.AuthService",
        "--profile=/var/lib/kestjail/permissions/Y.permission",
        "--profile=/etc/kestjail/permissions/Base.permission",
        exec,
        "--no-gui",
    }};
    // The comparison covers the order as well as the content, and the single inner list means
    // exactly one start.
    EXPECT_EQ(firejailRuns(), expected);

    // The client runs as alice in the group "auth-factor" with "inet"; its folders and its file are hers.
    EXPECT_EQ(credentialsOfServer(SocketPath),
              "Uid:\t1000\t1000\t1000\t1000\nGid:\t1500\t1500\t1500\t1500\nGroups:\t1501 \n");
    EXPECT_EQ(statOf(SocketPath).st_uid, Alice);
    const struct stat socketFolder = statOf(SocketPath.parent_path());
    EXPECT_EQ(socketFolder.st_uid, Alice);
    EXPECT_EQ(socketFolder.st_gid, ClientGroup);
    const struct stat sharedFolder = statOf(SharedDirectory);
    EXPECT_EQ(sharedFolder.st_uid, Alice);
    EXPECT_EQ(sharedFolder.st_gid, ClientGroup);
    // The mask keeps the permission and set-ID bits and drops the file type that st_mode also
    // carries.
    EXPECT_EQ(sharedFolder.st_mode & 07777, 0750U);
    const struct stat userFile = statOf(SharedDirectory / "1000.conf");
    EXPECT_EQ(userFile.st_uid, Alice);
    EXPECT_EQ(userFile.st_gid, ClientGroup);
    EXPECT_EQ(userFile.st_mode & 07777, 0600U);
    EXPECT_EQ(QSettings(QString::fromStdString((SharedDirectory / "1000.conf").string()), QSettings::NativeFormat)
                  .value("attempts")
                  .toInt(),
              2);
    EXPECT_TRUE(method->isAvailable(Alice));
}

TEST_F(ClientLaunch, WithoutTheGroupInetTheClientKeepsItsOwnGroup)
{
    writeNameService(true);
    installClient();
    startMethod();
    method->authenticate(Alice, {{"password", "pw"}});
    waitForService("succeed");
    // The supplementary list holds 1500, the client's own group, where the test before sees 1501.
    // The missing group is logged but does not stop the login.
    EXPECT_EQ(credentialsOfServer(SocketPath),
              "Uid:\t1000\t1000\t1000\t1000\nGid:\t1500\t1500\t1500\t1500\nGroups:\t1500 \n");
    EXPECT_TRUE(logged("Cannot get GID."));
}

TEST_F(ClientLaunch, MissingFirejailEndsTheAttemptWithCannotStartClient)
{
    installClient();
    fs::remove("/usr/bin/firejail");
    startMethod();
    method->authenticate(Alice, {{"password", "pw"}});
    const QVariantList finish = waitForService("finish");
    ASSERT_EQ(finish.size(), 2);
    EXPECT_FALSE(finish[0].toBool());
    // Type 1 is Connecting and code 3 CannotStartClient: the attempt ended before there was a
    // client to talk to.
    EXPECT_EQ(finish[1].toMap(), (QVariantMap{{"input-request-type", 1}, {"result-code", 3}}));
    // A failed start can be noticed both by launchChild and by the process's error signal, but the
    // service must hear of it once.
    EXPECT_EQ(countOf("finish"), 1);
}

TEST_F(ClientLaunch, RefusesDesktopNamesThatLeaveTheSharedRoot)
{
    // The cases cover a step upwards in either name, a slash inside a name and an empty name.
    const struct {
        const char *organization;
        const char *application;
    } cases[] = {{"..", "pelto_client"}, {"ru.vt_orbeline", "../../etc"}, {"a/b", "c"}, {"", "pelto_client"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.organization) + " " + c.application);
        // Reports of the case before must go, or waitForService would be satisfied by the old
        // finish.
        LibWicketd::CallRecorder::clear();
        Client client;
        client.organization = c.organization;
        client.application = c.application;
        installClient(client);
        startMethod();
        method->authenticate(Alice, {{"password", "pw"}});
        EXPECT_EQ(waitForService("finish").value(1).toMap().value("result-code"), QVariant(3));
        EXPECT_TRUE(firejailRuns().empty());
        // The names must be refused before any folder is made, so not even the root of the shared
        // folders may exist.
        EXPECT_FALSE(fs::exists("/srv/shared"));
        // The dot drops the method object itself, so the next case starts a new one;
        // method->reset() would only reset the attempt.
        method.reset();
    }
}

TEST_F(ClientLaunch, LaunchBudgetEndsAfterElevenStartsUntilReset)
{
    // The client fails at once until the test lets it serve.
    const fs::path serve = shared / "serve";
    const fs::path script =
        shared.write("client.sh",
                     "[ -e " + serve.string() + " ] || exit 1\nexec " + ClientProgram.string() + " --config " +
                         (shared / "client.json").string() + " --listen " + SocketPath.string() + "\n",
                     fs::perms(0755));
    Client client;
    client.exec = "sh " + script.string();
    installClient(client);
    startMethod();
    method->authenticate(Alice, {{"password", "pw"}});
    // Each start that ends is retried while the budget lasts; every run tore the client down. Eleven
    // starts take a while on a busy machine.
    EXPECT_EQ(waitForService("finish", 1, 60000).value(1).toMap().value("result-code"), QVariant(3));
    // The number matches the initial launchesLeft of 11: the first start and ten retries, each
    // followed by one restartAuth.
    EXPECT_EQ(firejailRuns().size(), 11U);
    EXPECT_EQ(countOf("restartAuth"), 11);

    // From here on a start would succeed, so the failure of the next attempt can only come from
    // the used-up budget.
    std::ofstream(serve).flush();
    method->authenticate(Alice, {{"password", "pw"}});
    EXPECT_EQ(waitForService("finish", 2).value(1).toMap().value("result-code"), QVariant(3));
    // The reset fills the budget again. One more start is enough now, which gives 11 + 1 = 12
    // runs; the refused attempt before added none.
    method->reset();
    method->authenticate(Alice, {{"password", "pw"}});
    waitForService("succeed");
    EXPECT_EQ(firejailRuns().size(), 12U);
}

TEST_F(ClientLaunch, ReadsALinkedDesktopFileOnceItsTargetExists)
{
    installClient();
    const fs::path desktop = "/usr/share/applications/ru.vt_orbeline.pelto_client.desktop";
    fs::rename(desktop, "/usr/share/applications/pelto.target");
    // The desktop file is now a link to a target that does not exist yet, and the method starts in
    // that state.
    fs::create_symlink("/usr/share/applications/missing.desktop", desktop);
    startMethod();
    EXPECT_TRUE(method->isAvailable(Alice));

    // The target appears while the method is running, so the launch succeeds only if the desktop
    // file is read again after the start.
    fs::rename("/usr/share/applications/pelto.target", "/usr/share/applications/missing.desktop");
    method->authenticate(Alice, {{"password", "pw"}});
    waitForService("succeed");
    EXPECT_EQ(firejailRuns().size(), 1U);
}

TEST_F(ClientLaunch, NeverChangesTheOwnerThroughALink)
{
    installClient();
    fs::create_directories(SharedDirectory);
    std::ofstream("/etc/pelto-victim") << "secret\n";
    // A fixed mode makes the later comparison independent of the umask.
    fs::permissions("/etc/pelto-victim", fs::perms(0644));
    // 1000.conf is the settings file of alice, whose id is 1000, and preparing the launch would
    // normally give it to her with mode 0600.
    fs::create_symlink("/etc/pelto-victim", SharedDirectory / "1000.conf");
    startMethod();

    method->authenticate(Alice, {{"password", "pw"}});
    // The refused change of owner ends the whole launch with CannotStartClient; the client is not
    // started with a file that could not be prepared.
    EXPECT_EQ(waitForService("finish").value(1).toMap().value("result-code"), QVariant(3));
    const struct stat victim = statOf("/etc/pelto-victim");
    // The target must still belong to root with its old mode, which shows that neither the owner
    // nor the mode was changed through the link.
    EXPECT_EQ(victim.st_uid, 0U);
    EXPECT_EQ(victim.st_mode & 07777, 0644U);
    EXPECT_TRUE(firejailRuns().empty());
    EXPECT_TRUE(logged("Cannot set owner of"));
}

} // namespace
