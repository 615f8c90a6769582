/*
 * Brings up a private session bus with dconf-service and a private system bus with the oFono mock,
 * and gives the tests two ways to change what runs there. The constructor works in a fixed order:
 * folders, environment, then each service followed by a wait for its bus name, so that a client
 * started later finds both. The dconf and gdbus helpers run as child processes and report a failed
 * exit as a test failure.
 */
#include "TelephonySession.h"

#include "support/BusNames.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace TelephonyTests {

TelephonySession &TelephonySession::get()
{
    // Built on the first call and shared from then on; a constructor that throws leaves nothing
    // built, so the next call tries again.
    static TelephonySession session;
    return session;
}

TelephonySession::TelephonySession()
{
    std::filesystem::create_directories(m_home / "config");
    std::filesystem::create_directories(m_home / "runtime");
    std::filesystem::permissions(m_home / "runtime", std::filesystem::perms::owner_all);
    // These four must be set before the first child starts, since dconf-service, the mock and the
    // command line tools find their folders and buses through them.
    setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_home / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", m_session.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_system.address().c_str(), 1);
    m_dconfService = std::make_unique<TestSupport::Process>(std::vector<std::string>{"/usr/libexec/dconf-service"});
    if (!TestSupport::waitForNameOwner(m_session.address(), "ca.desrt.dconf"))
        throw std::runtime_error("dconf-service did not take its name on the private session bus");
    m_ofono = std::make_unique<TestSupport::Process>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "ofono"});
    if (!TestSupport::waitForNameOwner(m_system.address(), "org.ofono"))
        throw std::runtime_error("the oFono mock did not start");
    const auto added =
        TestSupport::Process::run({"gdbus", "call", "--system", "--dest", "org.ofono", "--object-path", "/", "--method",
                                   "org.freedesktop.DBus.Mock.AddModem", "ril_1", "{}"});
    if (added.exitCode != 0)
        throw std::runtime_error("the oFono mock did not add a second modem: " + added.err);
}

TelephonySession::~TelephonySession()
{
    // dconf's bus connection raises SIGTERM when the bus goes away, which it does as the test
    // process ends.
    std::signal(SIGTERM, SIG_IGN);
}

std::string TelephonySession::dconf(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> argv{"dconf"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const TestSupport::ProcessResult result = TestSupport::Process::run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

void TelephonySession::setOfonoProperty(const std::string &modem, const std::string &interface,
                                        const std::string &property, const std::string &gvariant) const
{
    // SetProperty takes a variant, which GVariant text writes in angle brackets: "false" goes out
    // as "<false>".
    const auto result =
        TestSupport::Process::run({"gdbus", "call", "--system", "--dest", "org.ofono", "--object-path", modem,
                                   "--method", interface + ".SetProperty", property, "<" + gvariant + ">"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

QString qmlModules()
{
    return QStringLiteral(TELEPHONY_TEST_QML_DIR);
}

QString translationFixtures()
{
    return QStringLiteral(TELEPHONY_TEST_TRANSLATIONS);
}

} // namespace TelephonyTests
