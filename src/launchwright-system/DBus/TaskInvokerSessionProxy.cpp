#include "DBus/TaskInvokerSessionProxy.h"

#include "DBus/SessionUser.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DBus {

bool TaskInvokerSessionProxy::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const bool closing = message.type() == QDBusMessage::MethodCallMessage &&
                         message.interface() == QLatin1String("ru.zyl.Launchwright.TaskInvokerSession1") &&
                         message.member() == QLatin1String("CloseSession");
    if (!closing)
        return SessionProxy::handleMessage(message, connection);
    // The user's session has no CloseSession, and a forwarded call would end with this proxy
    // unanswered: the proxy answers for itself.
    SessionUser::of(connection).whenKnown(this, [this, message, connection](const SessionUser &session) {
        whenCallerAdmitted(message, connection, session.uid(), [this, message, connection](bool admitted) {
            if (!admitted) {
                connection.send(message.createErrorReply(QDBusError::AccessDenied, QString()));
                return;
            }
            connection.send(message.createReply());
            emit sessionClosed();
        });
    });
    return true;
}

} // namespace DBus
