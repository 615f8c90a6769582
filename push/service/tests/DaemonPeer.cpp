/*
 * Signals collect in one list from construction on, also while a call waits for its reply, and
 * lookups filter that list without emptying it.
 */
#include "service/tests/DaemonPeer.h"

#include <QDBusPendingCall>

namespace PushTest {

namespace {
const QString DaemonName = QStringLiteral("ru.zylnet.PushwellDaemon");
const QString DaemonPath = QStringLiteral("/ru/zylnet/PushwellDaemon");
} // namespace

DaemonPeer::DaemonPeer(const std::string &address)
    : m_bus(address)
{
    // The null sender and member names match anything, so broadcasts are kept too.
    m_bus.connection().connect(QString(), DaemonPath, DaemonName, QString(), this, SLOT(received(QDBusMessage)));
}

QDBusMessage DaemonPeer::call(const QString &method, const QVariantList &arguments)
{
    auto message = QDBusMessage::createMethodCall(DaemonName, DaemonPath, DaemonName, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = m_bus.connection().asyncCall(message);
    waitForEvents([&] { return pending.isFinished(); });
    // A D-Bus error is returned as a message, so callers must check its type.
    return pending.reply();
}

QList<QDBusMessage> DaemonPeer::signalsNamed(const QString &member) const
{
    QList<QDBusMessage> found;
    for (const auto &message : messages)
        if (message.member() == member)
            found.append(message);
    return found;
}

} // namespace PushTest
