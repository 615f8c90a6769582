#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <didizurodud-uz5/LauncherItem.h>

/// What the home screen asks before it offers to remove a launcher entry: whether the application may
/// be uninstalled, and whether the entry is a web link the current user saved. The system
/// applications come from the home screen's configuration, read once at construction.
class AppControl : public QObject {
    Q_OBJECT

public:
    explicit AppControl(QObject *parent = nullptr);

    /// False for everything while the list of system applications is empty; otherwise whether the
    /// list lacks the path (compared whole and case-sensitively).
    Q_INVOKABLE bool isUninstallable(const QString &desktopPath) const;
    /// A "Link" entry whose file lies below the user's writable applications folder.
    Q_INVOKABLE bool isCurrentUserLink(LauncherItem *item) const;

private:
    QStringList m_systemApplications;
};
