#include "LaunchwrightFixture.h"

#include "support/BusNames.h"
#include "support/WaitFor.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QFile>
#include <signal.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

LaunchwrightTest::LaunchwrightTest()
{
    root.setOwnCGroups({"name=systemd", "cpu,cpuacct", "freezer", "memory"});
    for (const char *controller : {"cpu", "cpuacct", "freezer", "memory"})
        root.delegate(controller, "/user/" + std::to_string(::getuid()));
    fs::create_directories(records);
    // Becomes the program's XDG_RUNTIME_DIR, which by the XDG convention only its owner may
    // access; the mode is set separately because directory creation alone leaves it to the umask.
    fs::create_directories(root("/run/user"));
    ::chmod(root("/run/user").c_str(), 0700);
    fs::create_directories(root("/usr/share/launchwright/intents"));
}

LaunchwrightTest::LaunchwrightTest(std::string systemBus, std::string sessionBus)
    : LaunchwrightTest()
{
    m_systemBus = std::move(systemBus);
    m_sessionBus = std::move(sessionBus);
}

// Each bus falls back on its own: an empty stored address selects the one of the base fixture, so
// a fixture may replace just one of the two.
std::string LaunchwrightTest::busAddress(bool system) const
{
    if (system)
        return m_systemBus.empty() ? systemAddress() : m_systemBus;
    return m_sessionBus.empty() ? sessionAddress() : m_sessionBus;
}

LaunchwrightTest::~LaunchwrightTest()
{
    if (program && program->running())
        program->stop(SIGTERM);
}

void LaunchwrightTest::app(const std::string &id, const std::string &options, const std::string &extra)
{
    // The id splits at its last dot: "org.example.bench" gives organization "org.example" and
    // application "bench". Without a dot, npos + 1 wraps to 0 and both names are the whole id.
    const auto dot = id.rfind('.');
    // `extra` goes ahead of the [X-Application] header, so plain key lines in it belong to
    // [Desktop Entry]. The records directory is the program's first argument, before the options.
    root.write("usr/share/applications/" + id + ".desktop",
               "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + LW_TEST_APP + " " + records.string() +
                   " " + options + " %U\n" + extra + "[X-Application]\nOrganizationName=" + id.substr(0, dot) +
                   "\nApplicationName=" + id.substr(dot + 1) + "\nSandboxing=Disabled\n");
    root.write("opt/app/" + id + "/current/manifest.json", "{}");
}

void LaunchwrightTest::script(const std::string &id, const std::string &body)
{
    const fs::path path = root("/scripts/" + id);
    root.write("scripts/" + id, "#!/bin/sh\n" + body);
    // Exec names the script itself rather than a shell, so the file needs its execute bit.
    fs::permissions(path, fs::perms::owner_all);
    const auto dot = id.rfind('.');
    root.write("usr/share/applications/" + id + ".desktop",
               "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + path.string() +
                   "\n[X-Application]\nOrganizationName=" + id.substr(0, dot) +
                   "\nApplicationName=" + id.substr(dot + 1) + "\nSandboxing=Disabled\n");
    root.write("opt/app/" + id + "/current/manifest.json", "{}");
}

void LaunchwrightTest::spawnLaunchwright(const std::vector<std::string> &environment)
{
    std::vector<std::string> command{"env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=" + root("/home").string(),
                                     "LAUNCHWRIGHT_ROOTFS=" + root.path().string(),
                                     "XDG_DATA_DIRS=" + root("/usr/share").string(),
                                     "XDG_DATA_HOME=" + root("/home/.local/share").string(),
                                     "XDG_CONFIG_HOME=" + root("/home/.config").string(),
                                     "XDG_RUNTIME_DIR=" + root("/run/user").string(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + busAddress(false),
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(true),
                                     "LAUNCHWRIGHT_KILL_TIMEOUT=300",
                                     "QT_LOGGING_RULES=*.debug=true"};
    // env applies assignments from left to right, so a caller's "LAUNCHWRIGHT_KILL_TIMEOUT=1000"
    // replaces the 300 above. The program path has to come last, because env runs the first
    // operand that is not an assignment.
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(LAUNCHWRIGHT_PROGRAM);
    program = std::make_unique<TestSupport::Process>(command, TestSupport::ProcessOptions(), logPath.string(),
                                                     logPath.string());
}

bool LaunchwrightTest::startLaunchwright(const std::vector<std::string> &environment)
{
    helper = std::make_unique<TestSupport::StandIn>("launchwright-helper-standin", busAddress(true),
                                                    "ru.zyl.Launchwright.Helper");
    kestjail = std::make_unique<TestSupport::StandIn>("kestjaild-standin", busAddress(true),
                                                      "org.kestraneos.kestjaild1", "{}");
    glimmark = std::make_unique<TestSupport::StandIn>("glimmark-standin", busAddress(false), "org.tuvomobile.glimmark");
    spawnLaunchwright(environment);
    // Qt's default connections stay on the process-wide buses.
    if (!m_sessionBus.empty())
        return TestSupport::waitForNameOwner(m_sessionBus, "ru.zyl.Launchwright") && program->running();
    // The wait also ends when the program exits, so an early failure doesn't use up the ten
    // seconds. The final check of `running` then tells that case from success.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return TestSupport::waitFor(
               [&] { return bus->isServiceRegistered(QStringLiteral("ru.zyl.Launchwright")) || !program->running(); },
               std::chrono::seconds(10)) &&
           program->running();
}

QDBusMessage LaunchwrightTest::call(QDBusConnection bus, const QString &path, const QString &interface,
                                    const QString &method, const QVariantList &arguments, int timeoutMs)
{
    // The service name follows from the connection: the system bus gets the ".User" name, any
    // other connection the session name.
    const QString service = bus.name() == QDBusConnection::systemBus().name()
                                ? QStringLiteral("ru.zyl.Launchwright.User")
                                : QStringLiteral("ru.zyl.Launchwright");
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

int LaunchwrightTest::startDebug(const QString &id)
{
    const QDBusMessage reply = call(QDBusConnection::sessionBus(), QStringLiteral("/ru/zyl/Launchwright/Control1"),
                                    QStringLiteral("ru.zyl.Launchwright.Control1"), QStringLiteral("StartDebug"),
                                    {id, QVariantMap{{"sandbox", false}}});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << error(reply) << log();
    // The reply holds the instance id first and a map of details second. The nested map arrives
    // still marshalled as a QDBusArgument, hence the cast before "Pid" can be looked up.
    return qdbus_cast<QVariantMap>(reply.arguments().value(1).value<QDBusArgument>()).value("Pid").toInt();
}

std::string LaunchwrightTest::busRecord(int pid, const std::string &line) const
{
    std::string text;
    // Each poll rereads the whole file, and one that doesn't exist yet reads as empty. The match
    // is by substring, so "a=1" is also found in "a=12". On timeout the expectation fails without
    // ending the test, and the last text read is returned.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        text = readFile(record(pid, ".bus"));
        return text.find(line) != std::string::npos;
    })) << "no \""
        << line << "\" in:\n"
        << text << log();
    return text;
}

std::string LaunchwrightTest::error(const QDBusMessage &reply)
{
    return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
}

std::string LaunchwrightTest::readFile(const fs::path &path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void LaunchwrightTest::showProcess(pid_t pid) const
{
    fs::create_directories(root("/proc"));
    // The link shows the live process entry and dangles once the process is gone. A second call
    // for the same pid throws, since the link already exists.
    fs::create_directory_symlink("/proc/" + std::to_string(pid), root("/proc/" + std::to_string(pid)));
}

std::string LaunchwrightTest::log() const
{
    return readFile(logPath);
}

// Pid 4321 with the default suffix gives "4321.rec" in the records directory; the file need not
// exist.
fs::path LaunchwrightTest::record(int pid, const char *suffix) const
{
    return records / (std::to_string(pid) + suffix);
}
