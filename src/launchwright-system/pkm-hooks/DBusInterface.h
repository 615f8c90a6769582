#pragma once

#include <QDBusContext>
#include <QObject>
#include <functional>

class QDBusMessage;

namespace Autostart {
class Manager;
}

namespace Caller {
struct Identity;
}

namespace PkmHooks {

/// "ru.zyl.PKM.Hooks" at "/ru/zyl/PKM/Hooks": leaves no autostart settings or system tasks of a
/// removed package behind.
class DBusInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.PKM.Hooks")
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY isIdleChanged)

public:
    /// Removes an application's system tasks; true on success.
    using TaskCleanup = std::function<bool(const QString &application)>;

    explicit DBusInterface(TaskCleanup taskCleanup, QObject *parent = nullptr);

    bool isIdle() const { return m_idle; }

public slots:
    void OnRemove(const QString &application);

signals:
    void isIdleChanged();

private:
    /// The answer to an admitted caller's removal.
    QDBusMessage remove(const QDBusMessage &call, const Caller::Identity &caller, const QString &application);

    Autostart::Manager *const m_manager;
    const TaskCleanup m_taskCleanup;
    bool m_idle = true;
};

} // namespace PkmHooks
