// Intent dispatch end to end: lw-harness holds the core (controller and dispatcher) on private buses
// with the resolver, document portal and home-screen stand-ins; handlers are lw-test-app instances that
// the real controller starts and that serve intents under their instance id.
#include "Core/Error.h"
#include "Core/IntentUri.h"
#include "RuntimeBuses.h"
#include "RuntimeTestHelpers.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/runtime/RuntimeRoot.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <boost/json/serialize.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Core;
using TestSupport::RuntimeRoot;
using TestSupport::StandIn;

namespace {

// QJsonObject keeps its keys sorted, so the text does not depend on insertion order and can be
// compared directly. An expected string has to list its keys alphabetically.
std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string args(const boost::json::object &record)
{
    return boost::json::serialize(record.at("args"));
}

struct Reply {
    QJsonObject result;
    // Differs from 0, so a reply that was never filled in does not look like success.
    int code = -1;
    std::string message;
};

class IntentDispatchTest : public RuntimeBusTest {
protected:
    IntentDispatchTest()
    {
        // The controller starts real processes, so the root needs a cgroup tree. The loop below
        // gives the user a subtree in the four resource controllers, for instance /user/1000 for
        // uid 1000.
        root.setOwnCGroups({"name=systemd", "cpu,cpuacct", "freezer", "memory"});
        for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
            root.delegate(controller, "/user/" + std::to_string(::getuid()));
        // Each lw-test-app gets this directory on its command line and writes its records there.
        fs::create_directories(records);
        // Serves as XDG_RUNTIME_DIR, which the XDG specification wants accessible to its owner
        // only, hence the mode set next.
        fs::create_directories(root("/run/user"));
        ::chmod(root("/run/user").c_str(), 0700);
        fs::create_directories(root("/usr/share/launchwright/intents"));
        // The host's MIME database, so that file names get their types.
        fs::create_directory_symlink("/usr/share/mime", root("/usr/share/mime"));
    }

    ~IntentDispatchTest() override
    {
        if (harness && harness->running())
            harness->stop(SIGTERM);
    }

    /// An unsandboxed lw-test-app declaring `intents`, with its options ("--intent=maps" serves intents)
    /// and further desktop-entry lines.
    void app(const std::string &id, const std::string &intents, const std::string &options = {},
             const std::string &extra = {})
    {
        // The last dot splits the id: "org.example.viewer" gives the organization "org.example"
        // and the application "viewer".
        const auto dot = id.rfind('.');
        const std::string exec = std::string(LW_TEST_APP) + " " + records.string() + " " + options;
        // `extra` lands before the [X-Application] header and so belongs to [Desktop Entry], where
        // MimeType has its place. Each extra line needs its own newline, or the header would be
        // glued to it.
        root.write("usr/share/applications/" + id + ".desktop",
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + " %U\n" + extra +
                       "[X-Application]\nOrganizationName=" + id.substr(0, dot) +
                       "\nApplicationName=" + id.substr(dot + 1) + "\nIntents=" + intents +
                       "\nSandboxing=Disabled\n");
        root.write("opt/app/" + id + "/current/manifest.json", "{}");
    }

    void definition(const std::string &name, const std::string &content)
    {
        root.write("usr/share/launchwright/intents/" + name + ".intent", content);
    }

    /// Later entries of `environment` override the defaults.
    void startHarness(const std::vector<std::string> &environment = {}, const std::string &kestjailConfig = "{}")
    {
        helper =
            std::make_unique<StandIn>("launchwright-helper-standin", systemAddress(), "ru.zyl.Launchwright.Helper");
        kestjail = std::make_unique<StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1",
                                             kestjailConfig);
        glimmark = std::make_unique<StandIn>("glimmark-standin", sessionAddress(), "org.tuvomobile.glimmark");
        // "env -i" empties the environment, so the harness sees these variables and nothing of the
        // machine it runs on. The directories lie under the temporary root, and the short limits
        // let the timeout cases end quickly.
        std::vector<std::string> command{
            "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + root("/home").string(),
            "LAUNCHWRIGHT_ROOTFS=" + root.path().string(), "XDG_DATA_DIRS=" + root("/usr/share").string(),
            "XDG_DATA_HOME=" + root("/home/.local/share").string(),
            "XDG_CONFIG_HOME=" + root("/home/.config").string(), "XDG_RUNTIME_DIR=" + root("/run/user").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress(), "DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress(),
            "LAUNCHWRIGHT_KILL_TIMEOUT=200", "LW_INTENT_READY_MS=1500", "LW_INTENT_LAUNCH_MS=1500",
            "LW_INTENT_TERMINATION_MS=1500"};
        // env applies assignments from left to right, so LW_INTENT_LAUNCH_MS=200 added here
        // replaces the 1500 above. They have to precede the program, as whatever follows it would
        // become its arguments.
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(LW_HARNESS);
        command.push_back(events.string());
        harness = std::make_unique<TestSupport::Process>(command, TestSupport::ProcessOptions(), harnessLog.string(),
                                                         harnessLog.string());
        // Any proper reply shows that the harness is on the bus; until then the call returns an
        // error and is tried again. ASSERT_TRUE leaves only this method, so on failure the test
        // body still runs on.
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return call("State", {QString("none")}).type() == QDBusMessage::ReplyMessage; },
                                 std::chrono::seconds(10)))
            << readAll(harnessLog);
        // Launches made before the cgroup helper has named the user's subtree fail.
        waitForEvent([](const QJsonObject &event) { return event.value("event") == "initialized"; });
    }

    // Blocks for up to 5000 ms. A failure is returned as a message of type ErrorMessage, so a
    // caller that cares has to look at the type.
    QDBusMessage call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall("lw.Harness", "/Harness", "lw.Harness", method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    }

    /// The first event of the harness that passes the test, waited for.
    QJsonObject waitForEvent(const std::function<bool(const QJsonObject &)> &matches,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        QJsonObject found;
        const bool ok = TestSupport::waitFor(
            [&] {
                // Each attempt reads the file from its start, so an event logged before the call
                // is found too. The earliest match wins, which means the test has to check
                // something distinctive, such as a tag or a pid.
                std::istringstream lines(readAll(events));
                for (std::string line; std::getline(lines, line);) {
                    // A last line that is only partly written parses to an empty object, matches
                    // nothing, and is read again on the next attempt.
                    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
                    if (matches(event)) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        // A timeout is reported but does not end the test. The empty object returned then makes
        // pidOf() yield 0 and invoke() yield code -1.
        EXPECT_TRUE(ok) << readAll(events) << readAll(harnessLog);
        return found;
    }

    /// Sends the request as the front would for that caller and waits for its reply.
    Reply invoke(const QString &intent, const QVariantMap &hints, const QJsonObject &data, bool privileged = true,
                 const QString &processId = {})
    {
        // A fresh tag per request ties the later event to this call, since the events of earlier
        // requests stay in the file.
        const QString tag = QString::number(++requests);
        // The D-Bus reply only says that the harness took the request. The intent's own outcome
        // arrives later as an "intent" event.
        const QDBusMessage sent = call("InvokeIntent", {tag, intent, hints, data.toVariantMap(), privileged, processId});
        EXPECT_EQ(sent.type(), QDBusMessage::ReplyMessage) << sent.errorMessage().toStdString();
        const QJsonObject event = waitForEvent(
            [&](const QJsonObject &e) { return e.value("event") == "intent" && e.value("tag") == tag; });
        return {event.value("result").toObject(), event.value("code").toInt(-1),
                event.value("message").toString().toStdString()};
    }

    /// Starts an application directly and returns its instance id once the start is reported.
    QString startDirectly(const QString &id)
    {
        call("StartApplication", {id, 1});
        // Finds the first such event for the application, so a second direct start of the same id
        // would be given the first one's instance.
        return waitForEvent([&](const QJsonObject &e) { return e.value("event") == "started" && e.value("app") == id; })
            .value("id")
            .toString();
    }

    /// The pid of the one running instance of an application, from the controller's start event.
    int pidOf(const QString &instance)
    {
        // Matches the first start of that instance id. After a restart under the same id it still
        // gives the old pid, so a test that expects a second process has to look for a different
        // pid itself.
        return waitForEvent([&](const QJsonObject &e) {
                   return e.value("event") == "applicationStarted" && e.value("id") == instance;
               })
            .value("pid")
            .toInt();
    }

    /// What an instance recorded: "arg:..." lines of its command line, or the intents it received.
    std::string recorded(int pid, const char *suffix, std::size_t minimumLines = 1)
    {
        const fs::path path = records / (std::to_string(pid) + suffix);
        // The outcome of the wait is ignored on purpose of the return value: the text is returned
        // as it stands, and the caller's comparison shows what is missing. Counting newlines
        // leaves out a line still being written.
        TestSupport::waitFor([&] {
            const std::string text = readAll(path);
            return std::size_t(std::count(text.begin(), text.end(), '\n')) >= minimumLines;
        });
        return readAll(path);
    }

    /// Real descriptors as the front receives them: an "ah" inside the hints dictionary.
    static QVariant descriptors(const std::vector<int> &fds)
    {
        // Built by hand so that the hint arrives as a raw D-Bus array, not as a vector of a known
        // type. QDBusUnixFileDescriptor duplicates what it is given, so the caller still closes
        // its own descriptors.
        QDBusArgument argument;
        argument.beginArray(qMetaTypeId<QDBusUnixFileDescriptor>());
        for (int fd : fds)
            argument << QDBusUnixFileDescriptor(fd);
        argument.endArray();
        return QVariant::fromValue(argument);
    }

    RuntimeRoot root;
    const fs::path records = root.path() / "records";
    const fs::path events = root.path() / "events.jsonl";
    const fs::path harnessLog = root.path() / "harness.log";
    std::unique_ptr<StandIn> helper;
    std::unique_ptr<StandIn> kestjail;
    std::unique_ptr<StandIn> glimmark;
    std::unique_ptr<TestSupport::Process> harness;
    int requests = 0;
};

} // namespace

TEST_F(IntentDispatchTest, OpenUriOfAPathReachesADeclaringHandlerOverTheBusAndOthersOnTheCommandLine)
{
    definition("OpenURI", R"({"hints": {"mimeContent": ["uri"]}})");
    app("org.example.viewer", "OpenURI", "--intent=maps", "MimeType=text/plain\n");
    // Declares no intent, so this application can receive a URI only on its command line.
    app("org.example.plain", "", "", "MimeType=text/plain\n");
    startHarness();
    const std::string file = root("/home/x.txt").string();
    root.write("home/x.txt", "text");
    // Requests pass the bare path, while the handler is expected to receive this file: URL.
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(file)).toString().toStdString();

    Reply reply = invoke("OpenURI", {{"preferredHandler", "org.example.viewer"}},
                         {{"uri", QString::fromStdString(file)}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.viewer"})");
    const int viewer = pidOf("org.example.viewer");
    EXPECT_EQ(recorded(viewer, ".intents"), R"(OpenURI {"uri":")" + url + "\"}\n");
    // A declaring handler gets no URL when it starts.
    EXPECT_EQ(recorded(viewer, ".rec").find("file:"), std::string::npos);

    // A running handler is raised and gets the next URI over the bus.
    reply = invoke("OpenURI", {{"preferredHandler", "org.example.viewer"}}, {{"uri", QJsonArray{"https://a.b/c"}}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.viewer"})");
    // The URI was sent as a one-element list and arrives as a plain string. Two lines are awaited
    // because the first intent is already in the file.
    EXPECT_NE(recorded(viewer, ".intents", 2).find(R"(OpenURI {"uri":"https://a.b/c"})"), std::string::npos);
    EXPECT_EQ(args(glimmark->waitForRecords(1).at(0)), R"(["org.example.viewer"])");

    reply = invoke("OpenURI", {{"preferredHandler", "org.example.plain"}}, {{"uri", QString::fromStdString(file)}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.plain"})");
    // The controller hands a local file to the program as its path.
    EXPECT_NE(recorded(pidOf("org.example.plain"), ".rec").find("arg:" + file + "\n"), std::string::npos);

    // Without a URI the request fails before any handler is looked for, with a text the privileged
    // caller can see.
    EXPECT_EQ(invoke("OpenURI", {}, {}).message, "Missing URI");
}

TEST_F(IntentDispatchTest, SharedFilesReachTheHandlerAsDocumentPaths)
{
    definition("OpenURI", R"({"hints": {"mimeContent": ["uri"], "readFiles": ["uri"]}})");
    app("org.example.viewer", "OpenURI", "--intent=maps", "MimeType=text/plain\n");
    // Lives on the session bus and is started ahead of the harness, so that it is there for the
    // first share.
    const StandIn portal("documentportal-standin", sessionAddress(), "org.freedesktop.portal.Documents",
                         R"({"mountpoint": "/run/doc"})");
    startHarness();
    root.write("home/x.txt", "text");
    const int fd = ::open(root("/home/x.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    // The definition's "readFiles" says which parameter names a file, and the request's "readFds"
    // brings the descriptor for it. Sharing needs both. No handler is named, as a single
    // application declares the intent.
    const Reply reply = invoke("OpenURI", {{"readFds", descriptors({fd})}}, {{"uri", root("/home/x.txt").c_str()}});
    ::close(fd);
    ASSERT_EQ(reply.code, 0) << reply.message << readAll(harnessLog);
    // Access is granted to the handler that was chosen, so the choice has to precede the sharing.
    EXPECT_EQ(args(portal.waitForRecords(1).at(0)),
              "[[\"" + root("/home/x.txt").string() + "\"],5,\"org.example.viewer\",[\"read\"]]");
    // The handler sees the document's path as a file: URL and not the original one, which it might
    // be unable to open.
    EXPECT_EQ(recorded(pidOf("org.example.viewer"), ".intents"),
              R"(OpenURI {"uri":"file:///run/doc/by-app/org.example.viewer/doc1/x.txt"})"
              "\n");
}

TEST_F(IntentDispatchTest, StartRaisesARunningApplicationAndHidesOtherApplicationsFromUnprivilegedCallers)
{
    app("org.example.app", "");
    app("org.other.app", "");
    startHarness();
    // Started outside the intent path, so that the Start request below finds it running and has to
    // raise it.
    ASSERT_EQ(startDirectly("org.example.app"), "org.example.app");

    Reply reply = invoke("Start", {{"preferredHandler", "org.example.app"}}, {});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.app"})");
    EXPECT_EQ(args(glimmark->waitForRecords(1).at(0)), R"(["org.example.app"])");

    // org.other.app exists, yet a caller from org.example may not start it. The missing
    // application below shares the caller's prefix and gets past this check, failing only at the
    // launch.
    reply = invoke("Start", {{"preferredHandler", "org.other.app"}}, {}, false, "org.example.caller");
    EXPECT_EQ(reply.code, Error::AccessDenied);
    EXPECT_EQ(reply.message, "Client not allowed to start org.other.app");
    // The application exists nowhere: the controller's reason stays with privileged callers.
    reply = invoke("Start", {{"preferredHandler", "org.example.missing"}}, {}, false, "org.example.caller");
    EXPECT_EQ(reply.code, Error::Failed);
    EXPECT_EQ(reply.message, "Operation failed");
    // A privileged caller receives the controller's own code, so it must differ from the generic
    // Failed above.
    EXPECT_NE(invoke("Start", {{"preferredHandler", "org.example.missing"}}, {}).code, Error::Failed);

    reply = invoke("Start", {}, {}, false, "org.example.caller");
    EXPECT_EQ(reply.code, Error::InvalidArgs);
    // A mistake in the request itself is explained even to an unprivileged caller.
    EXPECT_EQ(reply.message, "Missing application ID");
}

TEST_F(IntentDispatchTest, IntentUriRunsTheIntentItEncodesAndNeverReadsOutsideTheDefinitions)
{
    definition("OpenURI", "{}");
    app("org.example.app", "");
    startHarness();
    // A real file one level above the definitions. NotSupported for "../evil" therefore means that
    // the name was refused, not that no file was there.
    root.write("usr/share/launchwright/evil.intent", "{}");

    // Encodes a whole Start request, handler hint included, in a URI. OpenURI then has to run that
    // request instead of looking for a handler for the URI.
    const QUrl start = IntentUri::toUri("Start", {{"preferredHandler", "org.example.app"}}, {});
    Reply reply = invoke("OpenURI", {}, {{"uri", start.toString()}});
    EXPECT_EQ(reply.code, 0) << reply.message;
    // Start invoked directly returns an instance id, but through a URI the result is empty. The
    // launch is confirmed by the start event below instead.
    EXPECT_EQ(compact(reply.result), "{}");
    EXPECT_GT(pidOf("org.example.app"), 0);

    // The names reach the lookup from inside a URI here; the direct request after the loop tries
    // the same from an unprivileged caller.
    for (const char *uri : {"intent://#Intent;name=../evil;end", "intent://#Intent;name=.hidden;end"}) {
        reply = invoke("OpenURI", {}, {{"uri", uri}});
        EXPECT_EQ(reply.code, Error::NotSupported) << uri;
    }
    reply = invoke("../evil", {}, {}, false, "org.example.caller");
    EXPECT_EQ(reply.code, Error::NotSupported);
    EXPECT_EQ(reply.message, "");
}

TEST_F(IntentDispatchTest, GenericIntentsReachTheirHandlerAndFailuresFollowTheReplyPolicy)
{
    // Names org.example.b although org.example.a declares Share as well, so the result shows whose
    // hint was followed.
    definition("Share", R"({"hints": {"preferredHandler": "org.example.b"}})");
    app("org.example.a", "X-Edit;Share", "--intent=maps");
    app("org.example.b", "Share", "--intent=map");
    app("org.example.refuses", "X-Edit", "--intent=error");
    // Runs without an "--intent" option and so serves no intents, which lets the wait for its
    // readiness run out. The silent one below is ready but leaves the call unanswered.
    app("org.example.mute", "X-Edit");
    app("org.example.silent", "X-Edit", "--intent=silent");
    // Shortens the wait for a handler's answer, which the silent application uses up in full.
    startHarness({"LW_INTENT_HANDLER_MS=300"});

    // A dictionary among the hints is dropped; the request goes on without it.
    Reply reply = invoke("X-Edit", {{"preferredHandler", "org.example.a"}, {"nested", QVariantMap{{"k", 1}}}},
                         {{"text", "hi"}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result),
              R"({"handledBy":"org.example.a","intent":"X-Edit","received":{"text":"hi"}})");
    EXPECT_NE(readAll(harnessLog).find("Unexpected complex D-Bus type for hint \"nested\""), std::string::npos);

    // A definition's hint wins over the caller's.
    reply = invoke("Share", {{"preferredHandler", "org.example.a"}}, {});
    EXPECT_EQ(reply.result.value("handledBy").toString(), "org.example.b") << reply.message;

    // A null message leaves the text unchecked. The refusing handler appears twice to show both
    // sides of the policy: a privileged caller reads the handler's own words, an unprivileged one
    // a generic code and text.
    struct Case {
        const char *handler;
        bool privileged;
        int code;
        const char *message;
    } cases[] = {
        {"org.example.refuses", true, Error::HandlerFailed, "Handler refused X-Edit"},
        {"org.example.refuses", false, Error::Failed, "Operation failed"},
        {"org.example.mute", true, Error::HandlerFailed, "Application not ready within 10 seconds"},
        {"org.example.silent", true, Error::HandlerFailed, nullptr},
    };
    for (const Case &c : cases) {
        reply = invoke("X-Edit", {{"preferredHandler", c.handler}}, {}, c.privileged, "org.example.caller");
        EXPECT_EQ(reply.code, c.code) << c.handler << " " << reply.message;
        if (c.message) {
            EXPECT_EQ(reply.message, c.message) << c.handler;
        }
        // A failure carries no partial result.
        EXPECT_EQ(compact(reply.result), "{}") << c.handler;
    }
    // Unknown names are told as such to every caller.
    reply = invoke("Share2", {}, {}, false, "org.example.caller");
    EXPECT_EQ(reply.code, Error::NotSupported);
    EXPECT_EQ(reply.message, "");

    // An untracked caller asking to come back gets an empty raise request and no file sharing.
    reply = invoke("X-Edit", {{"preferredHandler", "org.example.a"}, {"refocusOnReturn", true}}, {});
    EXPECT_EQ(reply.code, 0) << reply.message;
    // The running handlers were raised before: the refusing one for its second request, then this one.
    const auto raised = glimmark->waitForRecords(3);
    // Record 0 belongs to the refusing handler. The first request of the test launched
    // org.example.a and did not raise it, so this is that application's first raise.
    EXPECT_EQ(args(raised.at(1)), R"(["org.example.a"])");
    // The request to come back follows the handler's raise. Its id is empty because invoke()
    // passed no process id for the caller.
    EXPECT_EQ(args(raised.at(2)), R"([""])");

    // Without an invoker a generic intent has no way to reach a handler and fails even for a
    // privileged caller. This stands last because the setting stays with the harness.
    call("SetHandlerInvoker", {false});
    reply = invoke("X-Edit", {{"preferredHandler", "org.example.a"}}, {});
    EXPECT_EQ(reply.code, Error::Failed);
}

TEST_F(IntentDispatchTest, TheResolverChoosesAmongHandlersAndItsDefaultIsOfferedNextTime)
{
    definition("OpenURI", R"({"hints": {"mimeContent": ["uri"]}})");
    app("org.example.a", "OpenURI", "--intent=maps", "MimeType=text/plain\n");
    app("org.example.b", "OpenURI", "--intent=maps", "MimeType=text/plain\n");
    // Answers with org.example.b each time and asks for it to become the default. The result can
    // thus be told from one that takes the first candidate.
    const StandIn resolver("intentresolver-standin", sessionAddress(), "ru.talvoros.intentresolver",
                           R"({"methods": {"ResolveIntent": {"reply": {"handler": "org.example.b",
                               "hints": {"setAsDefaultHandler": true}}}}})");
    startHarness();
    root.write("home/x.txt", "text");

    // Two applications can handle the file and none is preferred, so the choice goes to the
    // resolver.
    Reply reply = invoke("OpenURI", {}, {{"uri", root("/home/x.txt").c_str()}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.b"})");
    // The fourth argument lists the candidates on offer.
    EXPECT_EQ(boost::json::serialize(resolver.waitForRecords(1).at(0).at("args").as_array()[3]),
              R"(["org.example.a","org.example.b"])");
    // The default is stored under the file's type. "x.txt" becomes text/plain through the MIME
    // database linked into the root by the fixture.
    EXPECT_NE(readAll(root("/home/.config/mimeapps.list")).find("text/plain=org.example.b.desktop"),
              std::string::npos)
        << readAll(root("/home/.config/mimeapps.list"));

    // A default exists by now, so "showDialog" is what brings the resolver up again.
    reply = invoke("OpenURI", {{"showDialog", true}}, {{"uri", root("/home/x.txt").c_str()}});
    EXPECT_EQ(reply.code, 0) << reply.message;
    // The third argument holds the hints for the resolver: the stored default is offered as a
    // candidate, and "showDialog" itself is not passed on.
    EXPECT_EQ(boost::json::serialize(resolver.waitForRecords(2).at(1).at("args").as_array()[2]),
              R"({"defaultCandidate":"org.example.b"})");
}

TEST_F(IntentDispatchTest, StartWaitsForALaunchUnderWayAndForATerminatingInstance)
{
    app("org.example.app", "", "--ignore-term");
    // The delayed answer keeps the launch under way for 300 ms, so that the Start request below
    // arrives in the middle of it.
    startHarness({}, R"({"methods": {"GetAllowed": {"delayMs": 300, "reply": 1}}})");

    // Returns before the application is up, and its reply is not looked at; the Start request is
    // the one under test.
    call("StartApplication", {QString("org.example.app"), 1});
    Reply reply = invoke("Start", {{"preferredHandler", "org.example.app"}}, {});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.app"})");
    // The log line proves that Start met the running launch and waited, since raising a finished
    // one would return the same result.
    EXPECT_NE(readAll(harnessLog).find("Application is already launching"), std::string::npos);
    const int first = pidOf("org.example.app");
    // Waits for the process to have written its first line, so that it is already ignoring SIGTERM
    // when it is told to terminate. The text itself is not needed.
    recorded(first, ".rec");

    // No windows make it terminate; SIGTERM is ignored until the kill time-out ends it.
    ASSERT_EQ(call("UpdateWindowStatus", {QString("org.example.app"), 0, 0, 0}).arguments().value(0).toInt(), 0);
    // The kill time-out of 200 is well within the 1500 allowed for a termination, so the old
    // instance is gone in time and Start can launch a new one.
    reply = invoke("Start", {{"preferredHandler", "org.example.app"}}, {});
    ASSERT_EQ(reply.code, 0) << reply.message;
    // The new instance reuses the id, and pidOf() would return the first process again; the
    // differing pid singles out the second.
    const QJsonObject second = waitForEvent([&](const QJsonObject &e) {
        return e.value("event") == "applicationStarted" && e.value("pid").toInt() != first;
    });
    EXPECT_EQ(second.value("id").toString(), "org.example.app");
}

TEST_F(IntentDispatchTest, StartGivesUpOnALaunchOrATerminationThatTakesTooLong)
{
    app("org.example.app", "", "--ignore-term");
    // Each wait is made shorter than what it waits for: 200 against a reply delayed by 1000 for
    // the launch, and 200 against a kill time-out of 60000 for the termination.
    startHarness({"LW_INTENT_LAUNCH_MS=200", "LW_INTENT_TERMINATION_MS=200", "LAUNCHWRIGHT_KILL_TIMEOUT=60000"},
                 R"({"methods": {"GetAllowed": {"delayMs": 1000, "reply": 1}}})");

    call("StartApplication", {QString("org.example.app"), 1});
    Reply reply = invoke("Start", {{"preferredHandler", "org.example.app"}}, {});
    // Only the waiting request gives up. The launch goes on, and the test relies on that when it
    // asks for the pid below.
    EXPECT_EQ(reply.code, Error::ApplicationAlreadyLaunching);
    EXPECT_EQ(reply.message, "Application launch timeout");
    // Once it ignores SIGTERM, no windows leave it terminating.
    recorded(pidOf("org.example.app"), ".rec");

    ASSERT_EQ(call("UpdateWindowStatus", {QString("org.example.app"), 0, 0, 0}).arguments().value(0).toInt(), 0);
    reply = invoke("Start", {{"preferredHandler", "org.example.app"}}, {});
    // The code tells the two time-outs apart: here the old instance still exists and is on its way
    // out.
    EXPECT_EQ(reply.code, Error::ApplicationTerminating);
    EXPECT_EQ(reply.message, "Application termination timeout") << readAll(events) << readAll(harnessLog);
}

TEST_F(IntentDispatchTest, RunningLegacyServiceGetsTheUriThroughItsActivationMethod)
{
    definition("OpenURI", "{}");
    // Declares no intents but names a service, an object path and a method to call. The path is
    // the one at which lw-test-app serves intents, so the call shows up in its records.
    app("org.example.legacy", "", "--intent=maps",
        "X-Belvo-Service=org.example.legacy\nX-Belvo-Object-Path=/ru/zyl/Launchwright/IntentHandler1\n"
        "X-Belvo-Method=org.example.Legacy.Open\nX-Belvo-Fixed-Args=a;;b\n");
    // Lets the bus start the same program for this service name.
    root.write("usr/share/dbus-1/services/org.example.legacy.service",
               "[D-BUS Service]\nName=org.example.legacy\nExec=" + std::string(LW_TEST_APP) + " " + records.string() +
                   " --intent=maps\n");
    startHarness();
    ASSERT_EQ(startDirectly("org.example.legacy"), "org.example.legacy") << readAll(events) << readAll(harnessLog);
    const int pid = pidOf("org.example.legacy");
    // The fresh start's activation call (no URI) is sent once the runtime manager sees the bus name, and
    // nothing orders it before a later intent's call: the intent is sent once it has arrived.
    ASSERT_EQ(recorded(pid, ".intents"), R"(org.example.Legacy.Open ["a","","b"])"
                                         "\n");

    // This time the instance is running, so the URI has to go through the method and not onto a
    // command line.
    const Reply reply = invoke("OpenURI", {{"preferredHandler", "org.example.legacy"}}, {{"uri", "https://a.b/c"}});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"instanceId":"org.example.legacy"})");
    // The fixed arguments "a;;b" split at the semicolons with the empty middle one kept, giving
    // three. The URI follows as a fourth.
    EXPECT_EQ(recorded(pid, ".intents", 2), R"(org.example.Legacy.Open ["a","","b"])"
                                            "\n"
                                            R"(org.example.Legacy.Open ["a","","b","https://a.b/c"])"
                                            "\n");
}

TEST_F(IntentDispatchTest, FilesTheHandlerReturnsAreSharedWithATrackedCaller)
{
    // With this option the handler returns a file of its own, the ".intents" record named after
    // its pid.
    app("org.example.maker", "X-Make", "--intent=files");
    const StandIn portal("documentportal-standin", sessionAddress(), "org.freedesktop.portal.Documents",
                         R"({"mountpoint": "/run/doc"})");
    startHarness();

    // The caller is an instance, "org.example.caller.instance_7", but documents are granted to an
    // application: the share below names "org.example.caller".
    Reply reply = invoke("X-Make", {}, {}, false, "org.example.caller.instance_7");
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"file":"/run/doc/by-app/org.example.caller/doc1/)" +
                                         std::to_string(pidOf("org.example.maker")) + R"(.intents"})");
    // The handler's original path, which the portal is expected to have been given and which an
    // untracked caller gets unchanged.
    const std::string made = (records / (std::to_string(pidOf("org.example.maker")) + ".intents")).string();
    EXPECT_EQ(args(portal.waitForRecords(1).at(0)), "[[\"" + made + "\"],5,\"org.example.caller\",[\"read\"]]");

    // Without a tracked caller nothing is shared.
    reply = invoke("X-Make", {}, {});
    ASSERT_EQ(reply.code, 0) << reply.message;
    EXPECT_EQ(compact(reply.result), R"({"file":")" + made + R"("})");
    // The count is still one from the first request, so the second did not reach the portal.
    EXPECT_EQ(portal.records().size(), 1u);
}
