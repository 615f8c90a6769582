#pragma once

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

namespace TuvoDBus {

/// One interface of a remote object. Calls are asynchronous: the callback gets the answer's value
/// on success; an error answer is logged as a warning and goes nowhere else.
class Interface : public QObject {
    Q_OBJECT
public:
    Interface(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
              QObject *parent = nullptr);

    template <typename Result>
    void call(const QString &method, const QVariantList &arguments, std::function<void(const Result &)> onSuccess)
    {
        send(method, arguments, [onSuccess](const QDBusPendingCall &call) {
            const QDBusPendingReply<Result> reply = call;
            if (reply.isValid())
                onSuccess(reply.value());
        });
    }

    /// Connects a signal of the remote interface to a slot (SLOT()) of the receiver.
    bool connectToSignal(const QString &signal, QObject *receiver, const char *slot);

private:
    void send(const QString &method, const QVariantList &arguments,
              std::function<void(const QDBusPendingCall &)> onAnswer);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_interface;
};

} // namespace TuvoDBus
