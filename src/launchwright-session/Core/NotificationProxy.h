#pragma once

#include "NotificationData.h"

#include <QObject>
#include <QVector>
#include <functional>

namespace Core {

class NotificationProxyPrivate;

/// The runtime manager's client of the platform's notification server. Every callback is called once,
/// on the main thread; a server that fails, is absent or does not answer gives empty values (id 0).
class NotificationProxy : public QObject {
    Q_OBJECT
public:
    using IdCallback = std::function<void(Id)>;
    using CapabilitiesCallback = std::function<void(const QStringList &)>;
    using ServerInformationCallback = std::function<void(const QString &name, const QString &vendor,
                                                         const QString &version, const QString &specVersion)>;
    using ListCallback = std::function<void(const QVector<NotificationData> &)>;

    explicit NotificationProxy(QObject *parent = nullptr);
    ~NotificationProxy() override;

    void getCapabilities(const CapabilitiesCallback &callback);
    void notify(const QString &appName, Id replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, qint32 expireTimeout,
                const IdCallback &callback);
    /// Does not wait for the server.
    void closeNotification(Id id);
    void getServerInformation(const ServerInformationCallback &callback);
    void getNotifications(const QString &appName, const ListCallback &callback);
    void getNotificationsByCategory(const QString &category, const ListCallback &callback);

signals:
    void notificationClosed(Id id, quint32 reason);
    void actionInvoked(Id id, const QString &actionKey);
    void inputTextSet(Id id, const QString &input);

private:
    NotificationProxyPrivate *d;
};

} // namespace Core
