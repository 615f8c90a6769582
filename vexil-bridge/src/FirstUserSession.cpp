/*
 * Derives the session's environment from the user id alone: 100000 gives /run/user/100000 and,
 * below it, dbus/user_bus_socket as the bus.
 */
#include "FirstUserSession.h"

#include <QByteArray>
#include <shadowutils/getdef.h>

uint firstUserId()
{
    return static_cast<uint>(getdef_num("UID_MIN", 100000));
}

void useFirstUserSession()
{
    useUserSession(firstUserId());
}

void useUserSession(uint userId)
{
    const QByteArray uid = QByteArray::number(userId);
    qputenv("XDG_RUNTIME_DIR", "/run/user/" + uid);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/" + uid + "/dbus/user_bus_socket");
}
