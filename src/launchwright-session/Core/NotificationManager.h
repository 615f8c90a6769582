#pragma once

#include "ClientInfo.h"
#include "NotificationProxy.h"

#include <QObject>
#include <memory>

namespace Core {

class Error;
class NotificationManagerPrivate;

/// Between the applications that post notifications and the platform's notification server: stamps
/// each notification with its poster's application, keeps applications to their own notifications
/// and routes the server's events back to the poster. Also reports posted progress hints.
class NotificationManager : public QObject {
    Q_OBJECT
public:
    using NotificationCb = NotificationProxy::IdCallback;

    static NotificationManager *instance();
    ~NotificationManager() override;

    /// `callback` is called later with the server's id, only when the returned error is no error.
    Error notify(const QString &appName, Id replacesId, const QString &appIcon, const QString &summary,
                 const QString &body, const QStringList &actions, const QVariantMap &hints, qint32 expireTimeout,
                 const ClientInfo &clientInfo, const NotificationCb &callback);
    Error closeNotification(Id id, const ClientInfo &clientInfo);
    /// A caller that is not privileged gets only its own application's notifications.
    void getNotifications(const QString &appName, const ClientInfo &clientInfo,
                          const NotificationProxy::ListCallback &callback);
    void getNotificationsByCategory(const QString &category, const ClientInfo &clientInfo,
                                    const NotificationProxy::ListCallback &callback);
    void getCapabilities(const NotificationProxy::CapabilitiesCallback &callback);
    void getServerInformation(const NotificationProxy::ServerInformationCallback &callback);

signals:
    void notificationProgressUpdated(float progress, const Core::ClientInfo &clientInfo);
    // The client info of these is the notification's owner.
    void notificationClosed(Id id, unsigned reason, const Core::ClientInfo &clientInfo);
    void actionInvoked(Id id, const QString &actionKey, const Core::ClientInfo &clientInfo);
    void inputTextSet(Id id, const QString &input, const Core::ClientInfo &clientInfo);

private:
    NotificationManager();

    std::unique_ptr<NotificationManagerPrivate> d;
};

} // namespace Core
