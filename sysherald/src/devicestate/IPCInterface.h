#pragma once

#include <QDBusAbstractInterface>
#include <QVariant>

namespace DeviceState {

/// A plain interface of a service on the system bus.
class IPCInterface : public QDBusAbstractInterface {
    Q_OBJECT
public:
    IPCInterface(const char *service, const char *path, const char *interface, QObject *parent = nullptr);

    /// Calls and waits; the reply's arguments, or none unless the answer is a method reply.
    QList<QVariant> callSync(const QString &method, const QVariant &arg1 = QVariant(),
                             const QVariant &arg2 = QVariant());
    /// Calls without waiting for the reply.
    void callAsync(const QString &method, const QVariant &arg1 = QVariant(), const QVariant &arg2 = QVariant());
};

} // namespace DeviceState
