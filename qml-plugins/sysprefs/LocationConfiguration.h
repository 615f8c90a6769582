#pragma once

#include <QString>
#include <locationsettings/GlobalSettings.h>

/// The location page's agreements, whether the positioning daemon is installed, and whether
/// assisted positioning goes through a proxy.
class LocationConfiguration : public Talvor::Location::GlobalSettings {
    Q_OBJECT
    Q_PROPERTY(QString agnssAgreementText READ agnssAgreementText CONSTANT)
    Q_PROPERTY(QString lbsAgreementText READ lbsAgreementText CONSTANT)
    Q_PROPERTY(bool agnssAvailable READ agnssAvailable CONSTANT)

public:
    static constexpr const char *AgnssAgreementPrefix =
        "/usr/share/vinta-settings/agreements/gps_and_location/disclaimer-";
    static constexpr const char *LbsAgreementPrefix =
        "/usr/share/vinta-settings/agreements/gps_and_location/disclaimerLBS-";
    static constexpr const char *PositioningDaemon = "/usr/bin/locationd";
    static constexpr const char *AgnssKey = "/settings/location/advanced_settings/agnss";
    static constexpr const char *AgnssEnabledEntry = "agnss/enabled";

    explicit LocationConfiguration(QObject *parent = nullptr);

    QString agnssAgreementText() const;
    QString lbsAgreementText() const;
    bool agnssAvailable() const;

    /// Stores the one-entry map {"agnss/enabled": enabled}, replacing whatever the key held.
    Q_INVOKABLE void saveAgnssProxyEnabled(bool enabled);
    /// False unless the stored map says true.
    Q_INVOKABLE bool restoreAgnssProxyEnabled();
};
