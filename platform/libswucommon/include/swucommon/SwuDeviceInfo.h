#pragma once

#include <QString>

/// The names of a device model. The stand-in knows one name per model, whatever the type asked: a
/// model given is its own name; the empty model is this device's, named by the environment variable
/// "SWUCOMMON_MODEL_NAME" ("Talvor Device" without it).
class SwuDeviceInfo {
public:
    /// The type of the name a customer sees.
    static constexpr int MarketedName = 1;

    explicit SwuDeviceInfo(const QString &model = QString());

    QString displayName(int type) const;

private:
    QString m_model;
};
