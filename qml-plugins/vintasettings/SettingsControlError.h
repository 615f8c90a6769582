#pragma once

#include <QObject>

/// Error codes of the settings application's controls, read from QML; nothing here produces them.
class SettingsControlError : public QObject {
    Q_OBJECT

public:
    enum ErrorType {
        NoError = 0,
        InProgress = 1,
        BlockedByAccessPolicy = 2,
        BlockedByFlightMode = 3,
        NotConnected = 4,
        ConnectionFailed = 5,
        ConnectionSetupRequired = 6,
        NoSimAvailable = 7,
        NoSimActive = 8,
        UnknownError = 1000
    };
    Q_ENUM(ErrorType)

    using QObject::QObject;
};
