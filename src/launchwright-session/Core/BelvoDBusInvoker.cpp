/*
 * Splits an "interface.method" name at construction into a prepared session-bus call, and sends a
 * copy of that call on each invoke. A name that cannot be split leaves the message in its default
 * state, so the message type doubles as the validity flag that invoke tests first. The outcome
 * comes back through replyReceived: during invoke itself for a malformed name, from the
 * pending-call watcher otherwise.
 */
#include "Core/BelvoDBusInvoker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>

namespace Core {

class BelvoDBusInvokerPrivate {
public:
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call;
};

BelvoDBusInvoker::BelvoDBusInvoker(const QString &service, const QString &path, const QString &method, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<BelvoDBusInvokerPrivate>())
{
    // Interface names contain dots themselves, so only the last one separates:
    // "org.example.App.Open" gives "org.example.App" and "Open".
    const int dot = method.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        qWarning() << "Invalid interface.method name:" << method;
        return;
    }
    if (dot == method.size() - 1) {
        qWarning() << "Missing method name from" << method;
        return;
    }
    d->call = QDBusMessage::createMethodCall(service, path, method.left(dot), method.mid(dot + 1));
}

BelvoDBusInvoker::~BelvoDBusInvoker() = default;

void BelvoDBusInvoker::invoke(const QStringList &arguments)
{
    if (d->call.type() != QDBusMessage::MethodCallMessage) {
        emit replyReceived(false);
        return;
    }
    QDBusMessage call = d->call;
    call.setArguments({QVariant(arguments)});
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        emit replyReceived(!finished->isError());
    });
}

} // namespace Core
