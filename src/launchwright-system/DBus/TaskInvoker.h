#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

namespace DBus {

class TaskInvokerPrivate;

/// "ru.zyl.Launchwright.TaskInvoker1" of the system service: gives a system service the session of a
/// task type, served here as systemd units or forwarded to the user's runtime manager when the type
/// works in the user's session. Busy while a client holds a session or a forwarded registration waits.
class TaskInvoker : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvoker1")
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY isIdleChanged)

public:
    explicit TaskInvoker(QObject *parent = nullptr);
    ~TaskInvoker() override;

    bool isIdle() const;

signals:
    void isIdleChanged();

public slots:
    void RegisterInvoker(const QString &taskType, QDBusObjectPath &sessionPath, QVariantMap &properties);

private:
    friend class TaskInvokerPrivate;
    TaskInvokerPrivate *const d;
};

} // namespace DBus
