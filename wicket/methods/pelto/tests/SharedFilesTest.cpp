/*
 * Follows the files that the client and the method share, and the session events that apply a
 * policy, launch or stop the client, or have a locked user's data wiped. Each test installs the
 * client before it starts the method, and reads the outcome from the stored options, the log or
 * the recorded firejail runs. What the client's process, a changed file or another service brings
 * about arrives later and is waited for; what a direct call does is checked at once.
 */
#include "tests/PeltoWorld.h"

#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <libwicketd/wicketplugininterface.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace PeltoTest;

const fs::path CurrentPolicy = SharedDirectory / "current.conf";
const fs::path MethodFile = "/var/lib/wicketd/methods/pelto/current.conf";

void writeFile(const fs::path &path, const std::string &content, uid_t owner, gid_t group, int mode)
{
    // The mode is set explicitly because the umask would strip bits from a new file, such as the
    // write bits of 0666. A failed chown ends only this helper: the test is marked as failed, but
    // its caller runs on.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    fs::permissions(path, fs::perms(mode));
}

class SharedFiles : public PeltoFixture {
protected:
    // A key that is not stored gives an invalid variant, which the tests tell apart from a stored
    // 0.
    QVariant option(uint uid, const char *key) { return method->storedOptions(uid).value(QString::fromLatin1(key)); }

    // Asks the running client's stand-in, over its socket, to write one of its files as alice.
    void tellClient(const QString &member, const QVariantList &args)
    {
        QDBusConnection peer = QDBusConnection::connectToPeer(
            QStringLiteral("unix:path=") + QString::fromStdString(SocketPath.string()), QStringLiteral("pelto-test"));
        ASSERT_TRUE(peer.isConnected()) << peer.lastError().message().toStdString();
        // The service name is empty because this connection leads straight to the client, with no
        // bus in between to route by name.
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString(), "/peltoauth", "ru.zyl.Talvor.StandIn.PeltoClientControl", member);
        call.setArguments(args);
        const QDBusMessage reply = peer.call(call);
        // Closed before the reply is checked, so that an error does not leave the name taken for
        // the next call.
        QDBusConnection::disconnectFromPeer(QStringLiteral("pelto-test"));
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    void launchForAlice()
    {
        installClient();
        startMethod();
        method->authenticate(Alice, {});
        // The tests turn to the client's socket or files right after this, so the launch has to
        // have got as far as asking for input.
        waitForService("inputRequested");
    }
};

TEST_F(SharedFiles, MirrorsWhatTheClientWrites)
{
    launchForAlice();
    tellClient("WriteAttempts", {Alice, 2});
    EXPECT_TRUE(spinUntil([&] { return option(Alice, "attempts") == QVariant(2); }));
    tellClient("WritePolicy", {5});
    EXPECT_TRUE(spinUntil([&] { return option(0, "max-attempts") == QVariant(5); }));
}

TEST_F(SharedFiles, AppliesOnlyACurrentPolicyThatTheClientsGroupOwns)
{
    // The three numbers tell the outcomes apart: 5 means the policy was applied, 1 that it was
    // ignored, and 9 would mean that the link was followed. For the link row, group and mode are
    // not used.
    std::ofstream("/etc/pelto-policy") << "[General]\nmax-attempts=9\n";
    const struct {
        const char *what;
        bool link;
        gid_t group;
        int mode;
        int expected;
    } cases[] = {
        {"the client's file", false, ClientGroup, 0644, 5},
        {"a link", true, ClientGroup, 0644, 1},
        {"a world-writable file", false, ClientGroup, 0666, 1},
        {"a file of another group", false, Bob, 0644, 1},
    };
    installClient();
    startMethod();
    // The method's own file does not stop the current policy.
    writeFile(MethodFile, "", 0, 0, 0644);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(SharedDirectory);
        if (c.link) {
            fs::create_directories(SharedDirectory);
            fs::create_symlink("/etc/pelto-policy", CurrentPolicy);
        } else {
            writeFile(CurrentPolicy, "[General]\nmax-attempts=5\n", Alice, c.group, c.mode);
        }
        // Set anew for each row, so that the 5 from the first row cannot remain. The session start
        // applies the policy within the call, hence no waiting.
        method->setOptionInternal(0, "max-attempts", 1);
        method->handleUserSessionTriggered(Alice, true, false);
        EXPECT_EQ(option(0, "max-attempts"), QVariant(c.expected));
    }
}

TEST_F(SharedFiles, DefaultPolicyAppliesOnlyWithoutTheMethodsOwnFile)
{
    writeFile("/usr/share/ru.vt_orbeline.pelto_client/policy.conf", "[General]\nmax-attempts=4\n", 0, 0, 0644);
    installClient();
    startMethod();
    // The default is applied while the method is created; no session event was needed.
    EXPECT_EQ(option(0, "max-attempts"), QVariant(4));

    // The old method goes before the store is cleared, so the next one starts from nothing. The
    // method's own file is empty: its presence alone keeps the default policy out.
    method.reset();
    LibWicketd::BaseHandler::clearStore();
    writeFile(MethodFile, "", 0, 0, 0644);
    startMethod();
    EXPECT_FALSE(option(0, "max-attempts").isValid());

    // A policy without the key switches counting off.
    fs::remove(MethodFile);
    writeFile("/usr/share/ru.vt_orbeline.pelto_client/policy.conf", "[General]\nother=1\n", 0, 0, 0644);
    method->handleUserSessionTriggered(Alice, true, false);
    // The session start reads the policy again and stores a real 0, unlike the invalid variant
    // above.
    EXPECT_EQ(option(0, "max-attempts"), QVariant(0));
}

TEST_F(SharedFiles, NeverFollowsALinkInPlaceOfTheUsersFile)
{
    launchForAlice();
    // The tests run as root, so mode 0600 would not keep the method from reading the 7 if it
    // followed the link.
    writeFile("/etc/pelto-victim", "[General]\nattempts=7\n", 0, 0, 0600);
    const fs::path userFile = SharedDirectory / "1000.conf";
    fs::remove(userFile);
    fs::create_symlink("/etc/pelto-victim", userFile);
    // The log line shows that the method has come upon the link; only after it do the checks of an
    // untouched target mean something.
    ASSERT_TRUE(spinUntil([] { return logged("Failed to change owner for"); }));
    struct stat victim {};
    ASSERT_EQ(::stat("/etc/pelto-victim", &victim), 0);
    EXPECT_EQ(victim.st_uid, 0U);
    EXPECT_EQ(victim.st_mode & 07777, 0600U);
    EXPECT_EQ(option(Alice, "attempts"), QVariant(0));
}

TEST_F(SharedFiles, LockedUsersDataIsWipedAtTheirNextSession)
{
    // The two answers are used in turn: the first request gets an error, the second succeeds.
    TestSupport::StandIn wiper("userdata-wiper-standin", WicketTest::systemBusAddress(), "ru.zyl.userdata.wiper",
                               R"({"methods": {"ProcessTargetUser": [{"error": {"name": "ru.zyl.Error.Busy"}}, {}]}})");
    installClient();
    startMethod();
    method->setOptionInternal(0, "max-attempts", 3);
    // With a limit of 3 the first two failures return 1; the third reaches the limit, returns 7
    // and requests the deletion.
    for (int failure = 1; failure < 3; ++failure)
        EXPECT_EQ(method->increaseAttempts(Alice), 1);
    EXPECT_EQ(method->increaseAttempts(Alice), 7);
    EXPECT_EQ(option(Alice, "delayed-deletion"), QVariant(true));

    // With the startup wizard done, the session start asks the wiper; its error keeps the request.
    std::ofstream("/home/alice/.zyl-startupwizard-usersession-done").flush();
    method->handleUserSessionTriggered(Alice, true, true);
    auto records = wiper.waitForRecords(1);
    EXPECT_EQ(records[0].at("args").as_array().at(0).as_string(), "alice");
    // The log line shows that the error has been handled. Without this wait, the option could
    // still be true merely because no answer had come yet.
    ASSERT_TRUE(spinUntil([] { return logged("ProcessTargetUser"); }));
    EXPECT_EQ(option(Alice, "delayed-deletion"), QVariant(true));

    method->handleUserSessionTriggered(Alice, true, true);
    wiper.waitForRecords(2);
    EXPECT_TRUE(spinUntil([&] { return option(Alice, "delayed-deletion") == QVariant(false); }));
    // Neither session start launched the client while the deletion was pending.
    EXPECT_TRUE(firejailRuns().empty());
}

TEST_F(SharedFiles, DelaysTheFirstLaunchUntilTheStartupWizardIsDone)
{
    installClient();
    startMethod();
    method->handleUserSessionTriggered(Alice, true, true);
    EXPECT_TRUE(logged("Delaying child launch for 1000"));
    EXPECT_TRUE(firejailRuns().empty());

    // Creating this file is enough to start the delayed launch; no second session event follows.
    std::ofstream("/home/alice/.zyl-startupwizard-usersession-done").flush();
    ASSERT_TRUE(spinUntil([] { return fs::exists(SocketPath); }));
    std::ofstream("/home/alice/other").flush();
    EXPECT_EQ(firejailRuns().size(), 1U);

    // The session's end stops the client, which tears down its traces.
    method->handleUserSessionTriggered(Alice, false, true);
    // This call marks the point at which the client's stop has been dealt with, and by then the
    // socket must be gone.
    waitForService("restartAuth");
    EXPECT_FALSE(fs::exists(SocketPath));
}

TEST_F(SharedFiles, SessionEndWithoutAClientOnlyLogs)
{
    installClient();
    startMethod();
    // Nothing was launched, so there is nothing to stop; both messages are written within the
    // call.
    method->handleUserSessionTriggered(Alice, false, true);
    EXPECT_TRUE(logged("Pelto client is not launched"));
    EXPECT_TRUE(logged("Pelto client is not running"));
}

} // namespace
