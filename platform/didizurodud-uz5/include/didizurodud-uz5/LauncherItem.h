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
    Q_PROPERTY(QString title READ title NOTIFY itemChanged)
    Q_PROPERTY(bool isHidden READ isHidden WRITE setIsHidden NOTIFY isHiddenChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(int updatingProgress READ updatingProgress WRITE setUpdatingProgress NOTIFY updatingProgressChanged)
    Q_PROPERTY(bool isTemporary READ isTemporary WRITE setIsTemporary NOTIFY isTemporaryChanged)

public:
    explicit LauncherItem(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    /// The desktop file's name.
    QString fileID() const;
    /// The name the launcher's menu file stores for the item: the desktop file's name.
    QString filename() const { return fileID(); }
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

    /// The launcher's own hidden flag of the item.
    bool isHidden() const { return m_hidden; }
    void setIsHidden(bool hidden);
    /// The update state of the application; the package manager sets it on a device, tests here.
    bool isUpdating() const { return m_updating; }
    void setIsUpdating(bool updating);
    int updatingProgress() const { return m_updatingProgress; }
    void setUpdatingProgress(int progress);
    /// A temporary item stands for an application that is not installed yet.
    bool isTemporary() const { return m_temporary; }
    void setIsTemporary(bool temporary);

    /// Reads the desktop file again and emits itemChanged.
    void reload();

signals:
    void itemChanged();
    void isLaunchingChanged();
    void isHiddenChanged();
    void isUpdatingChanged();
    void updatingProgressChanged();
    void isTemporaryChanged();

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
    bool m_hidden = false;
    bool m_updating = false;
    int m_updatingProgress = 0;
    bool m_temporary = false;
};

/// A folder of the launcher: a row of the folder model that is not an application.
class LauncherFolderItem : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
};
