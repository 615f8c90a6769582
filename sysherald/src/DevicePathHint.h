#pragma once

#include <QString>

/// The hint that marks a device's notifications with the device's object path.
inline const QString DevicePathHint = QStringLiteral("Path");

/// Closes every notification of this program still shown whose "Path" hint is `path`.
void closeDeviceNotifications(const QString &path);
