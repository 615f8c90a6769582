#pragma once

#include <QObject>
#include <QVariantMap>

/// The saved credentials of the VPN connections, keyed by the connection's object path. Each
/// connection has an enabled flag and a map of field name to value, kept in the JSON file
/// storageFile() names: {"<path>": {"enabled": <bool>, "credentials": {...}}}. The file is read on
/// every query and replaced whole, readable by its owner only, on every change, so that two models
/// of one user see each other's changes.
class SettingsVpnModel : public QObject {
    Q_OBJECT
public:
    explicit SettingsVpnModel(QObject *parent = nullptr);

    /// "<XDG_DATA_HOME>/system-settings/vpn-credentials.json".
    static QString storageFile();

    /// Whether the saved credentials of the connection may be used.
    Q_INVOKABLE bool connectionCredentialsEnabled(const QString &path) const;
    /// The saved credentials; empty when there are none.
    Q_INVOKABLE QVariantMap connectionCredentials(const QString &path) const;
    /// Saves the credentials in place of the earlier ones and enables them.
    Q_INVOKABLE void setConnectionCredentials(const QString &path, const QVariantMap &credentials);
    /// Forgets the saved credentials and disables them.
    Q_INVOKABLE void disableConnectionCredentials(const QString &path);
};
