/*
 * Checks how an Exec line becomes the argument list that is started. Field codes take the launch's
 * URIs, debug parameters may wrap or replace the line, and the resulting program decides with the
 * launch data whether firejail is needed; a sandboxed launch then passes the same program and
 * arguments on to Firejail. D-Bus service files are a second source of arguments, read from XDG
 * data directories that the test redirects to a temporary one. Failures show up as empty lists,
 * closed files and logged messages, which the tests capture.
 */
#include "Core/LaunchCommandLine.h"
#include "Core/ApplicationId.h"
#include "Core/ApplicationLaunchData.h"
#include "Core/DebugParams.h"
#include "Core/Firejail.h"
#include "CoreTestSupport.h"
#include "MessageLog.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Core;
namespace Line = Core::LaunchCommandLine;

namespace {

QList<QUrl> urls(const QStringList &texts)
{
    QList<QUrl> result;
    for (const QString &text : texts)
        result << QUrl(text);
    return result;
}

// Sandboxing is on unless a case turns it off, so a case that expects no firejail has to get there
// by another route or pass false.
ApplicationLaunchData launchData(const QString &exec, bool sandboxing = true)
{
    ApplicationLaunchData data;
    data.exec = exec;
    data.sandboxing = sandboxing;
    return data;
}

} // namespace

TEST(LaunchCommandLine, FieldCodesTakeTheLaunchsUris)
{
    const struct {
        const char *name;
        QList<QByteArray> arguments;
        QStringList uris;
        std::vector<std::string> expected;
    } cases[] = {
        {"%U with two files",
         {"/usr/bin/viewer", "%U"},
         {"file:///tmp/a b.txt", "file:///tmp/c.txt"},
         {"/usr/bin/viewer", "/tmp/a b.txt", "/tmp/c.txt"}},
        {"%u with two URLs",
         {"viewer", "%u", "--end"},
         {"https://example.org/x", "https://example.org/y"},
         {"viewer", "https://example.org/x", "--end"}},
        {"%F in the middle", {"a", "%F", "z"}, {"file:///1", "file:///2"}, {"a", "/1", "/2", "z"}},
        {"%f with a remote URL", {"a", "%f"}, {"https://example.org/"}, {"a"}},
        {"no URIs", {"a", "%u", "%F"}, {}, {"a"}},
        {"code inside an argument", {"a", "--open=%u"}, {"https://example.org/"}, {"a", "--open=%u"}},
        {"URL and file codes", {"a", "%f", "%u"}, {"file:///1"}, {"a", "/1"}},
        {"other codes stay", {"a", "%i", "%c"}, {"file:///1"}, {"a", "%i", "%c"}},
        {"last code wins", {"a", "%u", "b", "%u"}, {"https://x/"}, {"a", "b", "https://x/"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toStd(Line::expandFieldCodes(c.arguments, urls(c.uris))), c.expected);
    }
}

TEST(LaunchCommandLine, RegularLineSplitsWrapsAndDecidesOnTheSandbox)
{
    // One set of parameters puts a program in front of the application's line, the other replaces
    // the line and switches the sandbox off.
    DebugParams wrapper;
    wrapper.applicationWrapper = QStringList{"gdbserver", ":1234"};
    DebugParams replaced;
    replaced.commandLineParams = QStringList{"/usr/bin/other", "two words"};
    replaced.sandboxDisabled = true;
    // The two lines differ in their option, so the arguments show which one was picked.
    ApplicationLaunchData dbusLine = launchData("app --window");
    dbusLine.execDBus = "app --dbus";
    // Splitting happens at each single space inside the trimmed line, so "viewer  --x" gives an
    // empty argument between the two words. The first argument is made absolute under /usr/bin
    // except in the unsandboxed case, where "viewer" stays bare although program is still
    // /usr/bin/viewer. Behind a wrapper it is the wrapper that gets the path, and program goes on
    // naming the application.
    const struct {
        const char *name;
        ApplicationLaunchData data;
        DebugParams debug;
        QVariantMap hints;
        QStringList uris;
        std::vector<std::string> arguments;
        QByteArray program;
        bool firejail;
    } cases[] = {
        {"bare name, sandboxed",
         launchData("viewer %u"),
         {},
         {},
         {"https://x/", "https://y/"},
         {"/usr/bin/viewer", "https://x/"},
         "/usr/bin/viewer",
         true},
        {"bare name, no sandbox",
         launchData("viewer  --x", false),
         {},
         {},
         {},
         {"viewer", "", "--x"},
         "/usr/bin/viewer",
         false},
        {"already through the invoker",
         launchData(" invoker --type=qt5 /usr/bin/app "),
         {},
         {},
         {},
         {"invoker", "--type=qt5", "/usr/bin/app"},
         "/usr/bin/invoker",
         false},
        {"wrapper in front",
         launchData("app"),
         wrapper,
         {},
         {},
         {"/usr/bin/gdbserver", ":1234", "app"},
         "/usr/bin/app",
         true},
        {"debug command line",
         launchData("app"),
         replaced,
         {},
         {},
         {"/usr/bin/other", "two words"},
         "/usr/bin/other",
         false},
        {"D-Bus line on request",
         dbusLine,
         {},
         {{"startDBus", true}},
         {},
         {"/usr/bin/app", "--dbus"},
         "/usr/bin/app",
         true},
        {"D-Bus line not requested",
         dbusLine,
         {},
         {{"startDBus", false}},
         {},
         {"/usr/bin/app", "--window"},
         "/usr/bin/app",
         true},
        {"empty D-Bus line",
         launchData("app --window"),
         {},
         {{"startDBus", true}},
         {},
         {"/usr/bin/app", "--window"},
         "/usr/bin/app",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RegularCommandLine line = Line::regularCommandLine(c.data, c.debug, c.hints, urls(c.uris));
        EXPECT_EQ(toStd(line.arguments), c.arguments);
        EXPECT_EQ(line.program, c.program);
        // Three cases go without firejail, each for its own reason: sandboxing off in the launch
        // data, a line that already starts with invoker, and the sandbox disabled by the debug
        // parameters.
        EXPECT_EQ(line.needsFirejail(), c.firejail);
    }
}

TEST(LaunchCommandLine, ProgramIsTheApplicationsOwnEvenThroughALauncher)
{
    // Options of invoker or kestjail are passed over to reach the absolute path of the
    // application. A bare name gets /usr/bin only when it starts the line; after invoker it gives
    // an empty program, as does an empty line.
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/viewer --x %u", "/usr/bin/viewer"},
        {" viewer", "/usr/bin/viewer"},
        {"invoker --type=qt5 --single-instance /usr/bin/app --x", "/usr/bin/app"},
        {"/usr/bin/kestjail -p viewer.desktop /usr/bin/viewer", "/usr/bin/viewer"},
        {"invoker --type=qt5 app", ""},
        {"", ""},
    };
    for (const auto &[exec, program] : cases)
        EXPECT_EQ(launchData(QString::fromLatin1(exec)).program(), QString::fromLatin1(program)) << exec;
}

TEST(LaunchCommandLine, SandboxedLaunchPrivatesTheWrapperAndTheProgramAndAddsBase)
{
    DebugParams debug;
    debug.applicationWrapper = QStringList{"true"};
    debug.firejailParams = QStringList{"--trace"};
    ApplicationLaunchData data = launchData("sh -c x");
    data.service = "org.example.app.Service";
    const RegularCommandLine line = Line::regularCommandLine(data, debug, {}, {});
    Firejail firejail;
    // The program handed over is the one regularCommandLine found, which is sh and not the wrapper
    // true. Firejail has to be configured before the arguments are asked for.
    Line::configureFirejail(firejail, ApplicationId(QStringLiteral("org.example.app")), QStringLiteral("key"),
                            QStringLiteral("/usr/share/applications/org.example.app.desktop"), data, debug,
                            line.program);
    // Must exist before the next call, whose messages about permissions are checked at the end.
    MessageLog log;
    const auto [argv, error] = Line::sandboxedArguments(firejail, line.arguments, {"Camera"});
    ASSERT_FALSE(error.isError()) << error.message().toStdString();
    const auto list = toStd(argv);
    // The element at index 0 is skipped and the next four are compared in order. Both the wrapper
    // and the program need a private-bin entry, since the wrapper runs inside the sandbox too,
    // after the "--".
    EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.begin() + 5),
              (std::vector<std::string>{"--quiet", "--private-bin=true", "--private-bin=sh", "--trace"}));
    EXPECT_EQ(std::count(list.begin(), list.end(), "--dbus-user.own=org.example.app.Service"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), "--template=ApplicationName:app"), 1);
    EXPECT_EQ(std::vector<std::string>(list.end() - 5, list.end()),
              (std::vector<std::string>{"--", "/usr/bin/true", "sh", "-c", "x"}));
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown permission \"Camera\"")));
    // Only Camera was passed in, so a message about Base shows that the call adds that permission
    // itself.
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown permission \"Base\"")));
}

TEST(LaunchCommandLine, ServiceFileGivesItsStartLine)
{
    TestSupport::TempDir data;
    // Only the temporary directory may supply service files. XDG_DATA_DIRS points to a directory
    // that is never created, so files installed on the machine cannot change the result.
    TestSupport::ScopedEnv home("XDG_DATA_HOME", data.path().string());
    TestSupport::ScopedEnv dirs("XDG_DATA_DIRS", (data.path() / "none").string());
    // With two Exec lines the later one counts, and its double space again yields an empty
    // argument.
    data.write("dbus-1/services/org.example.Twice.service",
               "[D-BUS Service]\nName=org.example.Twice\nExec=/usr/bin/first\nExec=/usr/bin/second  --x\n");
    // SystemdService takes precedence over Exec lines on either side of it, so the unit is started
    // through systemctl.
    data.write("dbus-1/services/org.example.Unit.service",
               "[D-BUS Service]\nExec=/usr/bin/ignored\nSystemdService=example.service\nExec=/usr/bin/later\n");
    data.write("dbus-1/services/org.example.Empty.service", "[D-BUS Service]\nExec=\n");
    // A line with leading whitespace is not taken as an Exec line, so this file gives no
    // arguments.
    data.write("dbus-1/services/org.example.Indented.service", " Exec=/usr/bin/indented\n");

    EXPECT_EQ(toStd(Line::dbusActivatedArguments(QStringLiteral("org.example.Twice"))),
              (std::vector<std::string>{"/usr/bin/second", "", "--x"}));
    EXPECT_EQ(toStd(Line::dbusActivatedArguments(QStringLiteral("org.example.Unit"))),
              (std::vector<std::string>{"systemctl", "--user", "start", "example.service"}));
    MessageLog log;
    EXPECT_TRUE(Line::dbusActivatedArguments(QStringLiteral("org.example.Empty")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Empty Exec line in")));
    EXPECT_TRUE(Line::dbusActivatedArguments(QStringLiteral("org.example.Indented")).isEmpty());
    EXPECT_TRUE(Line::dbusActivatedArguments(QStringLiteral("org.example.Missing")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to locate D-Bus service file for \"org.example.Missing\"")));
}

TEST(LaunchCommandLine, OutputFileOpensForAppendingOrStaysClosed)
{
    TestSupport::TempDir dir;
    const QString path = QString::fromStdString(dir.write("out.log", "before\n").string());
    QFile file;
    Line::openOutputFile(file, path);
    ASSERT_TRUE(file.isOpen());
    file.write("after\n");
    // Closing writes out what QFile has buffered; before that the read below could miss "after".
    file.close();
    EXPECT_EQ(dir.read("out.log"), "before\nafter\n");

    QFile unnamed;
    Line::openOutputFile(unnamed, {});
    EXPECT_FALSE(unnamed.isOpen());
    MessageLog log;
    QFile unwritable;
    // The parent directory does not exist and is not created, so opening fails, with a message and
    // a closed file as the only signs.
    Line::openOutputFile(unwritable, QString::fromStdString((dir.path() / "missing/out.log").string()));
    EXPECT_FALSE(unwritable.isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Could not open output file")));
}
