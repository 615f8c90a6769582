/*
 * Fetches the category's notifications from the library, closes each one, then deletes the
 * returned objects, which belong to the caller.
 */
#include "CategoryCloser.h"

#include <tuvonotifications-qt5/notification.h>

void closeNotificationsOfCategory(const QString &category)
{
    const QList<QObject *> shown = Notification::notificationsByCategory(category);
    for (QObject *item : shown) {
        if (auto *notification = qobject_cast<Notification *>(item))
            notification->close();
    }
    qDeleteAll(shown);
}
