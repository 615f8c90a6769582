#include "AuditEvent.h"

#include <sdbus-c++/sdbus-c++.h>

namespace DevicePortgate {

void sendAuditEvent(const std::string &type, const std::string &level, const std::string &message)
{
    // A connection of its own: the daemon's bus thread may be the one waiting here.
    auto proxy =
        sdbus::createProxy(sdbus::createSystemBusConnection(), "ru.zylnet.SystemLogs", "/ru/zylnet/SystemLogs");
    proxy->callMethod("sendEventStringAlt").onInterface("ru.zylnet.SystemLogs").withArguments(type, level, message);
}

} // namespace DevicePortgate
