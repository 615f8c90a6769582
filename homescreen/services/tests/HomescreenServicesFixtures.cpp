/*
 * Sets up the surroundings the home screen tests share: temporary applications folders, a scripted
 * sandbox daemon on the private system bus, and desktop files whose programs leave a trace when
 * they run. A test starts the daemon, acts, and then reads back the recorded calls or looks for
 * the traces. The settings service and the oFono mock are started separately, once per process,
 * and both must own their bus names before a client is built.
 */
#include "HomescreenServicesFixtures.h"

#include "support/BusNames.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace HomescreenTests {
SandboxDaemonTest::SandboxDaemonTest()
{
    // Members are initialised before this body runs, so XDG_DATA_HOME and XDG_DATA_DIRS already
    // point at the parents of these two folders.
    std::filesystem::create_directories(dir / "home/applications");
    std::filesystem::create_directories(dir / "usr/applications");
}

void SandboxDaemonTest::startDaemon(const std::string &config)
{
    daemon = std::make_unique<TestSupport::StandIn>("kestjaild-standin", systemAddress(), "org.kestraneos.kestjaild1",
                                                    config);
}

// Keeps the order in which the calls were recorded. The daemon must have been started, as the
// pointer is used unchecked.
std::vector<boost::json::array> SandboxDaemonTest::calls(const std::string &member) const
{
    std::vector<boost::json::array> found;
    for (const auto &record : daemon->records()) {
        if (record.at("member").as_string() == member)
            found.push_back(record.at("args").as_array());
    }
    return found;
}

void SandboxDaemonTest::control(const QString &method, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kestraneos.kestjaild1"), QStringLiteral("/org/kestraneos/kestjaild1"),
        QStringLiteral("ru.zyl.Talvor.StandIn.KestjaildControl"), method);
    call << name;
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

QString SandboxDaemonTest::desktopFile(const std::string &relative, const std::string &content) const
{
    return QString::fromStdString(dir.write(relative, content).string());
}

QString SandboxDaemonTest::application(const std::string &name, bool sandboxed, const std::string &type) const
{
    // The program is touch, so a launch leaves the file that ran() looks for, and %F makes it
    // create the files passed as arguments too.
    std::string content = "[Desktop Entry]\nType=" + type + "\nName=" + name + "\nExec=/usr/bin/touch " +
                          (dir / ("ran-" + name)).string() + " %F\n";
    // This section is what makes an item sandboxed. For the name "A" it gives org.example and A,
    // which the daemon sees as "org.example.A".
    if (sandboxed)
        content += "[X-Kestjail]\nOrganizationName=org.example\nApplicationName=" + name + "\n";
    return desktopFile("apps/org.example." + name + ".desktop", content);
}

bool SandboxDaemonTest::ran(const std::string &name) const
{
    return std::filesystem::exists(dir / ("ran-" + name));
}

Device &Device::get(const std::string &session, const std::string &system)
{
    // Built on the first call; the addresses passed by later calls have no effect.
    static Device device(session, system);
    return device;
}

Device::Device(const std::string &session, const std::string &system)
{
    using TestSupport::Process;
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // Set before the services start, because child processes inherit the environment of that
    // moment.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    dconfService = std::make_unique<Process>(std::vector<std::string>{"/usr/libexec/dconf-service"});
    // Waiting for the name keeps a client from calling before the service is on the bus.
    if (!TestSupport::waitForNameOwner(session, "ca.desrt.dconf"))
        throw std::runtime_error("dconf-service did not take its name on the private session bus");
    ofono = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system",
                                                               "--template", "ofono", "--parameters",
                                                               R"({"no_modem": true})"},
                                      Process::Options{}, "/dev/null", "/dev/null");
    if (!TestSupport::waitForNameOwner(system, "org.ofono"))
        throw std::runtime_error("the oFono mock did not start");
}

// The signal is ignored before the members are destroyed, as a destructor's body runs ahead of
// theirs.
Device::~Device()
{
    // dconf's bus connection raises SIGTERM when the bus goes away, which it does as the process ends.
    std::signal(SIGTERM, SIG_IGN);
}

} // namespace HomescreenTests
