#pragma once

#include <QString>
#include <optional>

/// Files of the device that the bridge reads or answers through, and how long it waits for the
/// device's services; tests point them elsewhere and shorten the waits.
struct DeviceSetup {
    /// The operating system's release description.
    QString osRelease = QStringLiteral("/etc/os-release");
    /// Where the system manager's password requests wait for their answer.
    QString askPasswordDir = QStringLiteral("/run/systemd/ask-password/");
    /// How long a network command waits for the connection manager's technologies, and for its
    /// state after leaving offline mode.
    int networkWaitMs = 10000;
    /// The process file system, in which a launch looks for its application's process.
    QString procRoot = QStringLiteral("/proc");
    /// The applications' desktop files, which may name a service that runs beside an application.
    QString applicationsDir = QStringLiteral("/usr/share/applications");
    /// The user whose applications' drivers the bridge takes besides root's, when fixed; otherwise
    /// the user of the active session of the login manager's seat, or the device's first user when
    /// there is no login manager.
    std::optional<uint> sessionUser = std::nullopt;
    /// The waits of a launch: after asking the web engine to start the application, between process
    /// searches, between readiness checks, between driver checks after the injection and between
    /// attempts to reach the session bus.
    int launchWaitMs = 1500;
    int searchWaitMs = 1500;
    int readyWaitMs = 1000;
    int driverWaitMs = 1000;
    int busRetryMs = 1000;
};
