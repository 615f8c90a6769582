#pragma once

#include <QString>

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
};
