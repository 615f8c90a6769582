/*
 * Asks the sandbox daemon over the system bus and turns its replies into plain callbacks. Both
 * requests go through one helper that sends the desktop name and returns a watcher, and the public
 * methods differ only in how they read the reply. No request blocks, so the callbacks run from the
 * event loop after the asking method has returned.
 */
#include "Core/KestjailProxy.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Core {

const QString KestjailProxy::ServiceName = QStringLiteral("org.kestraneos.kestjaild1");
const QString KestjailProxy::ObjectPath = QStringLiteral("/org/kestraneos/kestjaild1");

class KestjailProxyPrivate {
public:
    QDBusPendingCallWatcher *call(KestjailProxy *q, const QString &method, const QString &desktopName) const;

    QDBusConnection bus = QDBusConnection::systemBus();
    int timeoutMs;
};

QDBusPendingCallWatcher *KestjailProxyPrivate::call(KestjailProxy *q, const QString &method,
                                                    const QString &desktopName) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(KestjailProxy::ServiceName, KestjailProxy::ObjectPath,
                                                          KestjailProxy::ServiceName, method);
    message << desktopName;
    // The watcher is a child of the proxy, so destroying the proxy also drops the unanswered calls
    // and their callbacks.
    return new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), q);
}

KestjailProxy::KestjailProxy(QObject *parent, int timeoutMs)
    : QObject(parent)
    , d(std::make_unique<KestjailProxyPrivate>(KestjailProxyPrivate{QDBusConnection::systemBus(), timeoutMs}))
{
}

KestjailProxy::~KestjailProxy() = default;

void KestjailProxy::getAllowed(const QString &desktopName, const std::function<void(bool)> &callback)
{
    auto *watcher = d->call(this, QStringLiteral("GetAllowed"), desktopName);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<int> reply = *finished;
        // A timeout or a reply of another type is an error in QDBusPendingReply, so both refuse.
        // An answer of 1 or -1 allows, 0 refuses.
        callback(!reply.isError() && reply.value() != 0);
    });
}

void KestjailProxy::promptLaunchPermissions(const QString &desktopName,
                                            const std::function<void(const QStringList &)> &success,
                                            const std::function<void(const QString &)> &failure)
{
    auto *watcher = d->call(this, QStringLiteral("PromptLaunchPermissions"), desktopName);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [success, failure](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        // A reply that is not a string list also lands here, with Qt's own message about the
        // signature.
        if (reply.isError())
            failure(reply.error().message());
        else
            success(reply.value());
    });
}

} // namespace Core
