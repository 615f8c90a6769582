#pragma once

#include "Core/NotificationData.h"
#include "DBus/Context.h"

#include <QVector>
#include <functional>

namespace DBus {

/// "org.freedesktop.Notifications" for the user's applications: every call goes to the notification
/// manager, and the server's events for a notification reach only the application that posted it.
class Notifications : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(QObject *parent = nullptr);

signals:
    // Declared for introspection only: each event goes out addressed to the notification's owner.
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);
    void InputTextSet(uint id, const QString &input);

public slots:
    // Each of these but CloseNotification replies once the server has answered; the values returned
    // here are never sent.
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version);
    QVector<Core::NotificationData> GetNotifications(const QString &appName);
    QVector<Core::NotificationData> GetNotificationsByCategory(const QString &category);

private:
    /// The reply to the call being served, sent later with the values it is given.
    std::function<void(const QVariantList &)> delayedReply();
};

} // namespace DBus
