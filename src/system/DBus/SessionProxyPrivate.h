/*
 * Holds the state and the forwarding steps behind SessionProxy; the bus connection, path and call
 * count are read directly by that class.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QDBusPendingCallWatcher;

namespace DBus {

class SessionProxy;

class SessionProxyPrivate : public QObject {
    Q_OBJECT

public:
    SessionProxyPrivate(const QString &path, SessionProxy *q);

    bool forwardCall(const QDBusMessage &message, const QDBusConnection &connection);
    QString introspect(const QString &path) const;

    QDBusConnection bus;
    const QString path;
    // Forwarded calls not yet answered; changed only by callStarted and callFinished, which emit
    // isIdleChanged at the edges.
    int pendingCalls = 0;
    SessionProxy *const q;

public slots:
    // Connected by its signature as text, so a changed parameter list must be changed in the
    // constructor's SLOT too.
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated,
                             const QDBusMessage &received);

private:
    void relayReply(QDBusPendingCallWatcher *watcher, const QDBusMessage &incoming, QDBusConnection connection);
    void reportObjectPaths(const QList<QVariant> &arguments, const QString &creatorId);
    void callStarted();
    void callFinished();
};

} // namespace DBus
