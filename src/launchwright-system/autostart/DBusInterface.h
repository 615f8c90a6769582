/*
 * Declares the D-Bus face of the autostart settings, which leaves storage to the Manager and keeps
 * only an idle flag of its own.
 */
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

public slots:
    void SetEnabled(int uid, const QString &application, bool value);
    QStringList GetEnabled(int uid);

signals:
    void isIdleChanged();

private:
    void restartIdleCountdown();
    // Does the change and builds the reply, but leaves sending it to the caller.
    QDBusMessage setEnabled(bool admitted, const QDBusMessage &call, int uid, const QString &application, bool value);

    Manager *const m_manager;
    // False only inside restartIdleCountdown(), while the first of its two signals is delivered.
    bool m_idle = true;
};

} // namespace Autostart
