#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace System {

/// The settings of the push connection: the server, the checks of its certificate, the bounds on
/// pushes and requests, the device's authorisation and identifier. Read from
/// "pushwell-daemon/pushwell-daemon.conf" below the shipped defaults' root, then below the device's
/// own root, whose values win and which alone is written.
class Configuration {
public:
    static constexpr const char *DefaultsRoot = "/etc/xdg";
    static constexpr const char *DeviceRoot = "/var/lib";
    /// Where the settings file lies below each root.
    static constexpr const char *SettingsFile = "pushwell-daemon/pushwell-daemon.conf";

    /// Built-in defaults; loads use the usual roots and the system bus.
    Configuration();
    /// Built-in defaults; loads read below the given roots and ask for the device identifier on `bus`.
    Configuration(const QString &defaultsRoot, const QString &deviceRoot, const QDBusConnection &bus);
    virtual ~Configuration();

    /// Reads the shipped defaults; true when the configuration is usable afterwards.
    virtual bool loadDefault();
    /// Reads the device's own settings; true when the configuration is usable afterwards.
    virtual bool load();
    /// Reads the settings file below `root` over the values held so far, and fetches the device
    /// identifier while none is known. True when identifier, address, port and host-name level are set.
    bool loadFrom(const QString &root);
    /// The identifier of the device-identifier service; empty when it cannot be had.
    QString fetchDeviceId() const;

    /// The settings under their D-Bus keys ("address" also as "ip"); never the device identifier.
    QVariantMap toVariantMap() const;
    /// Writes the known keys of `configuration` into the device's own file; false when nothing could
    /// be written (file not writable, a host-name level outside "none", "relaxed", "strict", or a
    /// failed write). The values take effect at the next load.
    bool update(const QVariantMap &configuration) const;
    /// Why `configuration` cannot be stored: a value whose type does not fit its key, or a port
    /// outside 1-65535; empty when it can. Such a value would later read as 0 and stop the client.
    static QString invalidValue(const QVariantMap &configuration);

    QString deviceId() const { return m_deviceId; }
    QString address() const { return m_address; }
    quint16 port() const { return m_port; }
    quint32 crlUpdateInterval() const { return m_crlUpdateInterval; }
    bool connectionValidation() const { return m_connectionValidation; }
    bool crlValidation() const { return m_crlValidation; }
    bool ocspValidation() const { return m_ocspValidation; }
    /// 0 for "none" and any unknown text, 1 for "relaxed", 2 for "strict".
    int hostNameValidationLevel() const;
    quint16 pushesCacheCapacity() const { return m_pushesCacheCapacity; }
    quint16 maxRequestRetryAttempts() const { return m_maxRequestRetryAttempts; }
    quint32 protocolVersion() const { return m_protocolVersion; }
    qint32 credentialsId() const { return m_credentialsId; }
    QString host() const { return m_host; }
    QString tokenEndpoint() const { return m_tokenEndpoint; }
    QString clientId() const { return m_clientId; }
    QStringList audience() const { return m_audience; }
    QStringList scope() const { return m_scope; }

private:
    QString settingsPath(const QString &root) const;

    QString m_defaultsRoot;
    QString m_deviceRoot;
    QDBusConnection m_bus;

    QString m_deviceId;
    QString m_address;
    quint16 m_port = 0;
    quint32 m_crlUpdateInterval = 86400;
    bool m_connectionValidation = true;
    bool m_crlValidation = true;
    bool m_ocspValidation = true;
    QString m_hostNameValidation = QStringLiteral("relaxed");
    quint16 m_pushesCacheCapacity = 50;
    quint16 m_maxRequestRetryAttempts = 5;
    quint32 m_protocolVersion = 2;
    qint32 m_credentialsId = -1;
    QString m_host;
    QString m_tokenEndpoint;
    QString m_clientId = QStringLiteral("pushwell-daemon");
    QStringList m_audience{QStringLiteral("vrn-push-device-api-gw")};
    QStringList m_scope{QStringLiteral("offline"), QStringLiteral("transport:connect"), QStringLiteral("openid")};
};

} // namespace System
