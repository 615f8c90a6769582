#pragma once

#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QString>
#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <vector>

namespace LatchscreenTest {

inline const QString CompositorName = QStringLiteral("org.tuvomobile.compositor");

/// The private bus that plays the system bus for the whole test process: Qt's shared system bus
/// connection is made once per process, so every in-process test uses this one.
TestSupport::PrivateBus &processSystemBus();

/// A named connection of the test to the bus at `address`, as another program would have it.
QDBusConnection connectTo(const std::string &address, const QString &name);

/// The members of the calls a stand-in recorded, in order.
std::vector<std::string> members(const std::vector<boost::json::object> &records);

/// A data folder with "latchscreen/qml/main.qml", for XDG_DATA_DIRS.
class Scene {
public:
    explicit Scene(const std::string &qml);
    std::string dataDirectory() const { return m_dir.path().string(); }

private:
    TestSupport::TempDir m_dir{"latchscreen-scene"};
};

/// The unlock program run offscreen on the system bus at `address` with a scene; its standard error
/// goes to a file that log() reads.
class Program {
public:
    Program(const std::string &address, const Scene &scene);
    TestSupport::Process &process() { return *m_process; }
    std::string log() const;
    /// Waits until the log holds `text`; false on time-out.
    bool waitForLog(const std::string &text) const;

private:
    TestSupport::TempDir m_dir{"latchscreen-run"};
    std::unique_ptr<TestSupport::Process> m_process;
};

/// The environment of the unlock program: the bus, the scene's data folder, offscreen.
TestSupport::ProcessOptions programOptions(const std::string &address, const Scene &scene);

} // namespace LatchscreenTest
