#pragma once

#include "RuntimeBuses.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/CapturedWarnings.h"

#include <QString>
#include <QStringList>
#include <boost/json/array.hpp>
#include <memory>
#include <string>
#include <vector>

namespace HomescreenTests {

/// Tests on the process-wide private buses, with the sandbox daemon's stand-in on the system bus and
/// the user's and the system's applications folders in a temporary folder.
class SandboxDaemonTest : public RuntimeBusTest {
protected:
    SandboxDaemonTest();

    /// Starts the stand-in with the given configuration.
    void startDaemon(const std::string &config = "{}");
    /// The arguments of the calls of `member` the stand-in recorded so far.
    std::vector<boost::json::array> calls(const std::string &member) const;
    /// Calls the stand-in's test control ("changeApplication", ...) with an application name.
    void control(const QString &method, const QString &name);

    /// Writes a desktop file below the temporary folder; its full path.
    QString desktopFile(const std::string &relative, const std::string &content) const;
    /// An application's desktop file in the temporary folder, sandboxed when `sandboxed`, whose Exec
    /// line creates "<folder>/ran-<name>" and the files named by its arguments.
    QString application(const std::string &name, bool sandboxed, const std::string &type = "Application") const;
    /// Whether the application of that name has run.
    bool ran(const std::string &name) const;

    TestSupport::TempDir dir{"homescreen"};
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "home").string()};
    TestSupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "usr").string()};
    std::unique_ptr<TestSupport::StandIn> daemon;
    TestSupport::CapturedWarnings warnings;
};

/// The user's settings store and oFono (without modems) on the process's private buses, once per
/// process: the modem manager and dconf's client keep their first connections.
class Device {
public:
    static Device &get(const std::string &session, const std::string &system);
    ~Device();

private:
    Device(const std::string &session, const std::string &system);

    TestSupport::TempDir home{"homescreen-device"};
    std::unique_ptr<TestSupport::Process> dconfService;
    std::unique_ptr<TestSupport::Process> ofono;
};

} // namespace HomescreenTests
