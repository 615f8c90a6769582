#pragma once

#include <QObject>

/// What the device has. The features come from the file that the environment variable
/// "SYSTEMSETTINGS_FEATURES_FILE" names: their numbers, separated by white space; without the
/// variable or the file the device has none. The device model name is the value of the environment
/// variable "SYSTEMSETTINGS_MODEL", empty without it.
class DeviceInfo : public QObject {
    Q_OBJECT
public:
    enum Feature {
        FeatureBattery = 6,
    };
    Q_ENUM(Feature)

    explicit DeviceInfo(QObject *parent = nullptr);

    Q_INVOKABLE bool hasFeature(DeviceInfo::Feature feature) const;
    /// The device model name, as the device specification file keys it.
    QString model() const;
};
