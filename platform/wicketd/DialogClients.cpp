#include "DialogClients.h"

#include <wicketd/options>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Platform::Wicketd {
namespace {

// A step map arrives in the control call as a variant of a{sv}; it goes on as one, with whatever
// it nests left as the D-Bus value it came as.
QVariant stepMap(const QVariant &item)
{
    if (item.userType() == qMetaTypeId<QDBusVariant>())
        return stepMap(item.value<QDBusVariant>().variant());
    if (item.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = item.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
    }
    return item;
}

} // namespace

bool DialogClients::serves(const QString &member)
{
    return member == ::Wicketd::SetRegistered || member == ::Wicketd::SetResponse || member == ::Wicketd::Cancel ||
           member == ::Wicketd::MainPageAbandoned;
}

QDBusMessage DialogClients::answer(const QDBusMessage &message, const StandIn::Behaviour &behaviour,
                                   const QString &connectionName)
{
    if (message.member() != ::Wicketd::SetRegistered)
        return message.createReply();
    const bool accepted = behaviour.replyOr(true);
    if (accepted)
        m_connections.insert(message.arguments().value(0).toString(), connectionName);
    return message.createReply(accepted);
}

QDBusMessage DialogClients::sendNextMethod(const QDBusMessage &control) const
{
    const QVariantList args = control.arguments();
    const QString path = args.value(0).toString();
    const auto registered = m_connections.find(path);
    if (registered == m_connections.end())
        return control.createErrorReply(QDBusError::Failed, QStringLiteral("no dialog registered at ") + path);
    QDBusConnection peer(registered.value());
    if (!peer.isConnected())
        return control.createErrorReply(QDBusError::Failed, QStringLiteral("the dialog at %1 has left").arg(path));

    QVariantList steps;
    for (const QVariant &item : qdbus_cast<QVariantList>(args.value(1)))
        steps << stepMap(item);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString(), path, ::Wicketd::UiClientInterface, ::Wicketd::NextMethod);
    call << QVariant::fromValue(steps);
    // A method call that is sent rather than called goes out flagged as expecting no reply, as the
    // dialog's method is declared.
    if (!peer.send(call))
        return control.createErrorReply(QDBusError::Failed, peer.lastError().message());
    return control.createReply();
}

void DialogClients::clear()
{
    m_connections.clear();
}

} // namespace Platform::Wicketd
