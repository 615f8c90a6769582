#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/// One application of the launcher, read from its desktop file.
///
/// It is sandboxed when its desktop file has the group "X-Kestjail"; its D-Bus service name is the
/// sandbox groups' "OrganizationName.ApplicationName" (as MDesktopEntry reads them), empty unless
/// both are set.
///
/// launchWithArguments() starts the Exec line as a process of its own, without a shell: "%u" and
/// "%f" take the first argument, "%U" and "%F" all of them, "%k" the file's path, "%c" the title,
/// "%i" "--icon" and the icon, "%%" a "%"; other field codes are dropped, and so are the arguments
/// when the line has no field code for them.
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
    /// A key of the main group "Desktop Entry".
    QString readValue(const QString &key) const;
    /// "Type" of the desktop entry: "Application", "Link", ...
    QString entryType() const { return m_entryType; }
    QString exec() const { return m_exec; }

    /// Starts the Exec line with the arguments; the item is launching once the process started.
    Q_INVOKABLE void launchWithArguments(const QStringList &arguments);
    bool isLaunching() const { return m_launching; }

    /// Reads the desktop file again and emits itemChanged.
    void reload();

signals:
    void itemChanged();
    void isLaunchingChanged();

private:
    void read();
    void setLaunching(bool launching);

    QString m_filePath;
    QString m_title;
    QString m_iconId;
    QString m_dBusServiceName;
    QString m_entryType;
    QString m_exec;
    bool m_valid = false;
    bool m_sandboxed = false;
    bool m_launching = false;
};

/// A folder of the launcher: a row of the folder model that is not an application.
class LauncherFolderItem : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
};
