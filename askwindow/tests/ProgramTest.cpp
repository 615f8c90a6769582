/*
 * Runs the built programs as processes of their own, from the command line to the answer on the
 * bus. One test starts them where their scene files are absent and checks the failure they report.
 * The other lays overlays over the system directories, writes small scenes there and has the
 * service answer a permission prompt. Both hand the programs the private session's bus address.
 * With the service in another process, the test may use blocking calls.
 */
#include "AskWindowWorld.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <support/OverlayMounts.h>
#include <support/TempDir.h>
#include <support/WaitFor.h>

namespace {

namespace fs = std::filesystem;

// The programs look for their scenes under this fixed path, so a test needs it either absent or
// covered by an overlay.
const fs::path DataDirectory = "/usr/share/ru.talvoros.askwindow";

// The offscreen platform lets Qt start without a display, and the bus address keeps the programs
// off the user's own session.
TestSupport::Process::Options programOptions()
{
    TestSupport::Process::Options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"DBUS_SESSION_BUS_ADDRESS", AskWindowWorld::session().busAddress()}};
    options.timeout = std::chrono::seconds(20);
    return options;
}

void write(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before a program can look for the file.
    std::ofstream(file) << text;
}

// Gives the printed reply on success and the error text on failure, so a caller can search the one
// string for what it expects. The destination can be changed to put a question to the bus itself.
std::string gdbus(const std::vector<std::string> &arguments, const std::string &destination = "com.vinta.askwindow")
{
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", destination};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TestSupport::Process::Options options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", AskWindowWorld::session().busAddress()}};
    const auto result = TestSupport::Process::run(argv, options);
    return result.exitCode == 0 ? result.out : result.err;
}

TEST(AskWindowProgram, WithoutItsSceneTheProgramNamesItAndEndsWithOne)
{
    // An installed scene would load and the program would keep running instead of failing.
    if (fs::exists(DataDirectory))
        GTEST_SKIP() << DataDirectory << " is installed on this machine";
    const fs::path program = ASKWINDOW_PROGRAM;
    struct Case {
        fs::path program;
        const char *scene;
    };
    // The connection selector is looked for in the same directory as the main program.
    for (const Case &c : {Case{program, "qml/main.qml"}, Case{program.parent_path() / "ru.talvoros.connection-selector",
                                                              "qml/connectivity/ConnectionSelector.qml"}}) {
        SCOPED_TRACE(c.program.string());
        const auto result = TestSupport::Process::run({c.program.string()}, programOptions());
        EXPECT_EQ(result.exitCode, 1);
        const std::string expected =
            "Unable to construct the user agent UI file://" + (DataDirectory / c.scene).string() + "\n";
        // Searched for and not compared whole, since Qt may print messages of its own to the same
        // stream.
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    }
}

TEST(AskWindowProgram, TheProgramServesPromptsThroughItsFrontEnd)
{
    TestSupport::OverlayMounts mounts;
    // The overlays must be in place before the writes below, which would otherwise land in the
    // machine's real directories. A non-empty result says what is lacking, and the test is
    // skipped.
    if (const std::string refused = mounts.overlay({"/usr/share", "/etc"}); !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    // A front end that queues every prompt and accepts it at once.
    write(DataDirectory / "qml/main.qml", R"(import QtQuick 2.6
import com.vinta.askwindow 0.1
AskWindowManager {
    id: manager
    onCreatePermissionPrompt: manager.queue(id, promptConfig)
    onShowPromptUi: Qt.callLater(function() { manager.finish({"accepted": promptConfig.permissions.length === 2}) })
}
)");
    write(DataDirectory / "qml/connectivity/ConnectionSelector.qml", R"(import QtQuick 2.6
import Kestrane.Homescreen.UserAgent 1.0
Item {
    HomescreenConnectionAgent {}
    Timer { running: true; interval: 1; onTriggered: Qt.quit() }
}
)");
    // This permission and the added Notifications entry make up the two that the scene counts
    // before it accepts. Any other number would finish the prompt with accepted false, and the
    // wait below would fail.
    write("/etc/kestjail/permissions/Camera.permission", "[Permission]\nDescription=Use the camera\n");

    const fs::path program = ASKWINDOW_PROGRAM;
    // The scene quits by itself after a millisecond, so an exit code of 0 means that it loaded
    // with its import and its agent type resolved.
    const auto selector = TestSupport::Process::run(
        {(program.parent_path() / "ru.talvoros.connection-selector").string()}, programOptions());
    EXPECT_EQ(selector.exitCode, 0) << "the selector scene made its agent: " << selector.err;

    TestSupport::TempDir logs("askwindow-program");
    // The service's error output goes to a file, so it can be printed if the name never appears on
    // the bus.
    TestSupport::Process service({program.string()}, programOptions(), {}, (logs / "err").string());
    // A call sent before the service owns its name could fail, so the bus is asked until it prints
    // true.
    ASSERT_TRUE(TestSupport::waitFor([] {
        return gdbus({"--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                      "com.vinta.askwindow"},
                     "org.freedesktop.DBus")
                   .find("true") != std::string::npos;
    })) << logs.read("err");
    // As the sandbox does, one connection makes the prompt and waits on it: the prompt belongs to the
    // connection that made it and goes when that connection leaves the bus.
    const QString connectionName = "askwindow-program-caller";
    {
        QDBusConnection caller = QDBusConnection::connectToBus(
            QString::fromStdString(AskWindowWorld::session().busAddress()), connectionName);
        QDBusMessage create = QDBusMessage::createMethodCall("com.vinta.askwindow", "/com/vinta/askwindow",
                                                             "com.vinta.askwindow", "newPermissionPrompt");
        using PermissionClasses = QMap<QString, QStringList>;
        // Qt D-Bus can send a map of string lists only once the type is registered; this has to
        // come before the message is filled.
        qDBusRegisterMetaType<PermissionClasses>();
        create << QString("foo.bar")
               << QVariant::fromValue(
                      PermissionClasses{{"required", QStringList{"/etc/kestjail/permissions/Camera.permission"}}});
        const QDBusMessage created = caller.call(create, QDBus::Block, 20000);
        ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
        // Numbering starts from 0 in a freshly started service, which makes the path predictable.
        ASSERT_EQ(created.arguments().value(0).value<QDBusObjectPath>().path(),
                  QString("/com/vinta/askwindow/queue/prompt0"));
        // The scene accepts the prompt as soon as it is shown, so this wait may come after the
        // finish. The same connection has to ask, as the prompt is kept for its owner.
        const QDBusMessage answer =
            caller.call(QDBusMessage::createMethodCall("com.vinta.askwindow", "/com/vinta/askwindow/queue/prompt0",
                                                       "com.vinta.askwindow.Prompt", "wait"),
                        QDBus::Block, 20000);
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        EXPECT_EQ(answer.arguments().value(0).value<QDBusVariant>().variant().toStringList(),
                  QStringList{"/etc/kestjail/permissions/Camera.permission"});
    }
    // The block has let go of its own handle by now, so removing the name closes the connection.
    QDBusConnection::disconnectFromBus(connectionName);
    service.stop(SIGTERM);
}

} // namespace
