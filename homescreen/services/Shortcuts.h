#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class LauncherItem;
class ShortcutsPrivate;

/// The lock screen's shortcuts as launcher items: the user's stored shortcuts without the blocked ones,
/// kept in step with the desktop files that are there.
class Shortcuts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList lockscreenShortcuts READ lockscreenShortcuts NOTIFY lockscreenShortcutsChanged)

public:
    explicit Shortcuts(QObject *parent = nullptr);
    ~Shortcuts() override;

    QStringList lockscreenShortcuts() const;
    /// The shown item of that desktop file, or null.
    Q_INVOKABLE LauncherItem *itemForFilePath(const QString &desktopFile) const;
    Q_INVOKABLE bool isDesktopFile(const QString &file) const;

signals:
    void lockscreenShortcutsChanged();

private:
    std::unique_ptr<ShortcutsPrivate> d;
};
