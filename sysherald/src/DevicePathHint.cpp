/*
 * Goes through the program's shown notifications, closes those whose path hint matches, and
 * deletes all the returned objects, matching or not.
 */
#include "DevicePathHint.h"

#include <tuvonotifications-qt5/notification.h>

void closeDeviceNotifications(const QString &path)
{
    const QList<QObject *> shown = Notification::notifications();
    for (QObject *item : shown) {
        auto *notification = qobject_cast<Notification *>(item);
        if (notification && notification->hintValue(DevicePathHint).toString() == path)
            notification->close();
    }
    qDeleteAll(shown);
}
