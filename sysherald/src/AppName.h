#pragma once

#include <QString>

/// The application name every notification of the program carries.
inline QString notificationAppName()
{
    return qtTrId("sysherald-notification_appname");
}
