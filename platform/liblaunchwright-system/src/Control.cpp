/*
 * Makes a blocking D-Bus call to start an application and turns the reply into an Error, which
 * stays empty on success.
 */
#include "launchwright-qt5/Control.h"

#include <QDBusMessage>

namespace Launchwright {

Control *Control::instance()
{
    static Control control(QDBusConnection::systemBus());
    return &control;
}

Control::Control(const QDBusConnection &connection)
    : m_connection(connection)
{
}

Error Control::start(const QString &applicationId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.Launchwright"),
                                                       QStringLiteral("/ru/zyl/Launchwright/Control1"),
                                                       QStringLiteral("ru.zyl.Launchwright.Control1"),
                                                       QStringLiteral("Start"));
    call << applicationId;
    // Blocks the calling thread until an answer or the D-Bus timeout. A timeout comes back as an
    // error message, so it takes the same failure path as a refused start.
    const QDBusMessage reply = m_connection.call(call, QDBus::Block);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    // The runtime manager's code is not on the wire: any failure counts as a failed operation.
    return {1, reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
}

} // namespace Launchwright
