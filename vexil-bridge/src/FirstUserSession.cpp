#include "FirstUserSession.h"

#include <QByteArray>
#include <shadowutils/getdef.h>

void useFirstUserSession()
{
    const QByteArray uid = QByteArray::number(getdef_num("UID_MIN", 100000));
    qputenv("XDG_RUNTIME_DIR", "/run/user/" + uid);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/" + uid + "/dbus/user_bus_socket");
}
