#pragma once

#include "ClientInfo.h"

#include <QObject>

namespace Core {

/// The runtime manager's notification service; for now it only reports the progress that
/// applications post with their notifications.
class NotificationManager : public QObject {
    Q_OBJECT
public:
    static NotificationManager *instance();
    ~NotificationManager() override;

signals:
    void notificationProgressUpdated(float progress, const Core::ClientInfo &clientInfo);

private:
    NotificationManager();
};

} // namespace Core
