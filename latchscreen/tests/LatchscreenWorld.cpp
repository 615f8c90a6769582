/*
 * Sets up what the compositor and program tests share: a private bus in the role of the system
 * bus, a scene folder and the unlock program as a child process. In-process tests share one bus
 * for the life of the process, while a program gets the address of its bus through its
 * environment. Its standard error goes to a file that can be read again while it runs.
 */
#include "tests/LatchscreenWorld.h"

#include "support/WaitFor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace LatchscreenTest {

TestSupport::PrivateBus &processSystemBus()
{
    // Runs once, at the first call. That call has to come before the first use of Qt's system bus
    // connection, which takes its address from the environment when it is made.
    static auto *bus = [] {
        // Never destroyed (the process's system bus connection outlives every test), so the daemon
        // ends with the process.
        auto *created = new TestSupport::PrivateBus("latchscreen-system", {}, true);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", created->address().c_str(), 1);
        // Its folder goes with the process too.
        static const std::filesystem::path folder = created->socketPath().parent_path();
        // The handler can't capture anything, so the folder is a static. It is constructed before
        // the handler is registered and is therefore destroyed only after the handler has run.
        std::atexit([] {
            // With an error code a failing removal does not throw, which would end the process
            // from within an exit handler.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return created;
    }();
    return *bus;
}

QDBusConnection connectTo(const std::string &address, const QString &name)
{
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

std::vector<std::string> members(const std::vector<boost::json::object> &records)
{
    std::vector<std::string> result;
    for (const auto &record : records)
        result.emplace_back(record.at("member").as_string());
    return result;
}

Scene::Scene(const std::string &qml)
{
    m_dir.write("latchscreen/qml/main.qml", qml);
}

TestSupport::ProcessOptions programOptions(const std::string &address, const Scene &scene)
{
    TestSupport::ProcessOptions options;
    options.env["DBUS_SYSTEM_BUS_ADDRESS"] = address;
    options.env["XDG_DATA_DIRS"] = scene.dataDirectory();
    options.env["XDG_DATA_HOME"] = scene.dataDirectory() + "/home";
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.env["QT_QUICK_BACKEND"] = "software";
    options.env["BOOT_SCREEN_ROTATION"] = std::nullopt;
    options.timeout = std::chrono::seconds(20);
    return options;
}

Program::Program(const std::string &address, const Scene &scene)
{
    // m_dir is declared before m_process, so the folder exists before the program starts and
    // outlasts the process object.
    const auto err = (m_dir / "stderr").string();
    m_process =
        std::make_unique<TestSupport::Process>(std::vector<std::string>{LATCHSCREEN_PROGRAM},
                                               programOptions(address, scene), (m_dir / "stdout").string(), err);
}

std::string Program::log() const
{
    // Reads the file from its start at each call; a file that can't be opened gives an empty text.
    std::ifstream file(m_dir / "stderr");
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool Program::waitForLog(const std::string &text) const
{
    // Searches all output since the start, so a text that was logged earlier ends the wait at
    // once.
    return TestSupport::waitFor([&] { return log().find(text) != std::string::npos; });
}

} // namespace LatchscreenTest
