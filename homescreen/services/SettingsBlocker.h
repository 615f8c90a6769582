#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class SettingsBlockerPrivate;

/// The lock-screen shortcuts and settings this device or user must not be offered: settings that need
/// a modem, applications a device policy forbids, the terminal without developer mode, the store
/// outside the administrators' group and the applications the sandbox daemon hides. Publishes the list
/// as the settings application's masked settings and filters the stored shortcuts by it.
class SettingsBlocker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList lockscreenShortcuts READ lockscreenShortcuts NOTIFY lockscreenShortcutsChanged)

public:
    explicit SettingsBlocker(QObject *parent = nullptr);
    ~SettingsBlocker() override;

    /// The stored shortcuts without the blocked entries, in their stored order.
    QStringList lockscreenShortcuts() const;
    /// The blocked entries, computed afresh.
    Q_INVOKABLE QStringList blockedShortcuts() const;
    /// Merges the desktop files shown now (in their order) into the stored shortcuts.
    Q_INVOKABLE void updateLockscreenShortcuts(const QStringList &desktopFiles);
    Q_INVOKABLE bool isDesktopFile(const QString &file) const;

signals:
    void blockedShortcutsChanged();
    void lockscreenShortcutsChanged();

private slots:
    void onTerminalEnabledChanged(bool enabled);

private:
    friend class SettingsBlockerPrivate;
    std::unique_ptr<SettingsBlockerPrivate> d;
};
