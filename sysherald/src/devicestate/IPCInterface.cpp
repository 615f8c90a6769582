/*
 * Wraps method calls to one system bus service, either waiting for the reply or not, with up to
 * two optional arguments.
 */
#include "devicestate/IPCInterface.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DeviceState {
namespace {

QList<QVariant> argumentsOf(const QVariant &arg1, const QVariant &arg2)
{
    QList<QVariant> arguments;
    // An invalid `QVariant` means "not given" and is skipped: a valid first and an invalid second
    // give a list of one. Empty strings and zeros are valid and are sent.
    for (const QVariant &argument : {arg1, arg2}) {
        if (argument.isValid())
            arguments.append(argument);
    }
    return arguments;
}

} // namespace

IPCInterface::IPCInterface(const char *service, const char *path, const char *interface, QObject *parent)
    : QDBusAbstractInterface(QString::fromLatin1(service), QString::fromLatin1(path), interface,
                             QDBusConnection::systemBus(), parent)
{
}

QList<QVariant> IPCInterface::callSync(const QString &method, const QVariant &arg1, const QVariant &arg2)
{
    const QDBusMessage reply = callWithArgumentList(QDBus::Block, method, argumentsOf(arg1, arg2));
    // A failed call and a reply without arguments both give an empty list; callers cannot tell
    // them apart here.
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QList<QVariant>();
}

void IPCInterface::callAsync(const QString &method, const QVariant &arg1, const QVariant &arg2)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service(), path(), interface(), method);
    message.setArguments(argumentsOf(arg1, arg2));
    connection().send(message);
}

} // namespace DeviceState
