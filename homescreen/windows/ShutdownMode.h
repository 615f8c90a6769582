#pragma once

#include <QObject>

/// The names of the shutdown modes, for QML; never created there.
class ShutdownMode : public QObject {
    Q_OBJECT

public:
    enum ShutdownModeType { Shutdown = 0, Reboot = 1, UserSwitch = 2, UserSwitchFailed = 3 };
    Q_ENUM(ShutdownModeType)
};
