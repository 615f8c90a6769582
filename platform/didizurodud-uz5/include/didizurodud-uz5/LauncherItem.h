#pragma once

#include <QObject>
#include <QString>

/// One application of the launcher, read from its desktop file.
///
/// It is sandboxed when its desktop file has the group "X-Kestjail"; its D-Bus service name is the
/// sandbox groups' "OrganizationName.ApplicationName" (as MDesktopEntry reads them), empty unless
/// both are set.
class LauncherItem : public QObject {
    Q_OBJECT

public:
    explicit LauncherItem(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    /// The desktop file's name.
    QString fileID() const;
    QString title() const { return m_title; }
    QString iconId() const { return m_iconId; }
    bool isValid() const { return m_valid; }
    bool isSandboxed() const { return m_sandboxed; }
    QString dBusServiceName() const { return m_dBusServiceName; }
    QString readValue(const QString &group, const QString &key) const;

    /// Reads the desktop file again and emits itemChanged.
    void reload();

signals:
    void itemChanged();

private:
    void read();

    QString m_filePath;
    QString m_title;
    QString m_iconId;
    QString m_dBusServiceName;
    bool m_valid = false;
    bool m_sandboxed = false;
};

/// A folder of the launcher: a row of the folder model that is not an application.
class LauncherFolderItem : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
};
