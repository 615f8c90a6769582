/*
 * Declares the state and steps behind SessionProxy: forwardCall() leads through forward() to
 * relayReply(), with callStarted() and callFinished() bracketing a call, while listenTo() keeps
 * the signal subscription in step with the chosen owner.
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
    // Calls accepted but not yet answered; the proxy is idle at 0.
    int pendingCalls = 0;
    SessionProxy *const q;
    // Unique name now subscribed to, or empty for none; incoming signals are compared with it.
    QString heard;

public slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated,
                             const QDBusMessage &received);

private:
    /// Hears the properties of the chosen runtime manager alone: the bus delivers no other sender's.
    void listenTo(const QString &owner);

    void forward(const QDBusMessage &message, const QDBusConnection &connection, const QString &owner);
    void relayReply(QDBusPendingCallWatcher *watcher, const QDBusMessage &incoming, QDBusConnection connection);
    void reportObjectPaths(const QList<QVariant> &arguments, const QString &creatorId);
    void callStarted();
    void callFinished();
};

} // namespace DBus
