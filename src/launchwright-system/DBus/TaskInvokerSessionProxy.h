#pragma once

#include "DBus/SessionProxy.h"

namespace DBus {

/// A session that the user's runtime manager serves, forwarded under the system service's name;
/// CloseSession ends the forwarding.
class TaskInvokerSessionProxy : public SessionProxy {
    Q_OBJECT

public:
    using SessionProxy::SessionProxy;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

signals:
    void sessionClosed();
};

} // namespace DBus
