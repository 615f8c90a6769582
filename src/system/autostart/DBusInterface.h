#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <optional>

namespace Autostart {

class Manager;

/// "ru.zyl.am.Autostart" at "/ru/zyl/am": reads and sets which applications start at login.
class DBusInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.am.Autostart")
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY isIdleChanged)

public:
    explicit DBusInterface(QObject *parent = nullptr);

    bool isIdle() const { return m_idle; }

    /// Whether the process behind the sender runs as root, as `alsoUid`, or belongs to one of the
    /// groups; a sender the bus cannot name a process for is refused.
    static bool isCallerAuthorized(const QDBusConnection &connection, const QString &sender,
                                   const QStringList &groups, std::optional<uint> alsoUid = std::nullopt);

public slots:
    void SetEnabled(int uid, const QString &application, bool value);
    QStringList GetEnabled(int uid);

signals:
    void isIdleChanged();

private:
    void restartIdleCountdown();

    Manager *const m_manager;
    bool m_idle = true;
};

} // namespace Autostart
