#include "systemsettings/settingsvpnmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

namespace {

const QString EnabledKey = QStringLiteral("enabled");
const QString CredentialsKey = QStringLiteral("credentials");

QJsonObject readAll()
{
    QFile file(SettingsVpnModel::storageFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning() << "Ignoring the unreadable VPN credentials file" << file.fileName() << error.errorString();
        return {};
    }
    return document.object();
}

void writeAll(const QJsonObject &connections)
{
    const QString path = SettingsVpnModel::storageFile();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qWarning() << "Cannot make the folder of" << path;
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot write" << path << file.errorString();
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(connections).toJson(QJsonDocument::Compact));
    if (!file.commit())
        qWarning() << "Cannot write" << path << file.errorString();
}

void update(const QString &path, bool enabled, const QVariantMap &credentials)
{
    QJsonObject connections = readAll();
    connections.insert(path,
                       QJsonObject{{EnabledKey, enabled}, {CredentialsKey, QJsonObject::fromVariantMap(credentials)}});
    writeAll(connections);
}

} // namespace

SettingsVpnModel::SettingsVpnModel(QObject *parent)
    : QObject(parent)
{
}

QString SettingsVpnModel::storageFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/system-settings/vpn-credentials.json");
}

bool SettingsVpnModel::connectionCredentialsEnabled(const QString &path) const
{
    return readAll().value(path).toObject().value(EnabledKey).toBool();
}

QVariantMap SettingsVpnModel::connectionCredentials(const QString &path) const
{
    return readAll().value(path).toObject().value(CredentialsKey).toObject().toVariantMap();
}

void SettingsVpnModel::setConnectionCredentials(const QString &path, const QVariantMap &credentials)
{
    update(path, true, credentials);
}

void SettingsVpnModel::disableConnectionCredentials(const QString &path)
{
    update(path, false, {});
}
