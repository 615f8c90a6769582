/*
 * Stands between the bus and BluezQt's own OBEX agent adaptor. Each slot asks forDaemon for that
 * adaptor, which it gets only for a call of the daemon, and then invokes the method of the same
 * name on it. The adaptor must have been taken over with takeBluezAdaptor first; until then the
 * daemon's calls are answered with an error.
 */
#include "ObexAgentDaemonAdaptor.h"

#include "BusCaller.h"

#include <BluezQt/ObexAgent>
#include <QMetaClassInfo>
#include <QMetaObject>
#include <cstring>

ObexAgentDaemonAdaptor::ObexAgentDaemonAdaptor(BluezQt::ObexAgent *agent)
    : QDBusAbstractAdaptor(agent)
    , m_daemon(QString::fromLatin1(DaemonService))
{
}

void ObexAgentDaemonAdaptor::takeBluezAdaptor()
{
    // BluezQt's adaptor is recognised by carrying the same interface name as this class, so other
    // adaptors on the agent stay where they are.
    const char *const interface = metaObject()->classInfo(metaObject()->indexOfClassInfo("D-Bus Interface")).value();
    for (QObject *child : parent()->children()) {
        auto *adaptor = qobject_cast<QDBusAbstractAdaptor *>(child);
        if (!adaptor || adaptor == this)
            continue;
        const QMetaObject *meta = adaptor->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info < 0 || std::strcmp(meta->classInfo(info).value(), interface) != 0)
            continue;
        // A daemon that came back gets an adaptor of its own; the former one answers nobody now.
        delete m_bluez;
        // Reparenting changes the child list that the loop walks, so the method returns without
        // another iteration.
        adaptor->setParent(this);
        m_bluez = adaptor;
        return;
    }
}

QObject *ObexAgentDaemonAdaptor::forDaemon(const QDBusMessage &message)
{
    if (!m_daemon.ownedBySenderOf(message)) {
        refuseCaller(message, QStringLiteral("Only the OBEX daemon may call its agent"));
        return nullptr;
    }
    // m_bluez is a QPointer and reads null once the adaptor is deleted, so the daemon then gets an
    // error and no dangling pointer is used.
    if (!m_bluez)
        answerError(message, QDBusError::Failed, QStringLiteral("The agent is not registered"));
    return m_bluez;
}

QString ObexAgentDaemonAdaptor::AuthorizePush(const QDBusObjectPath &transfer, const QDBusMessage &message)
{
    // The direct connection runs the call before invokeMethod returns, which the return argument
    // needs. After a refusal the reply is already marked as delayed, so the empty name returned is
    // not sent.
    QObject *bluez = forDaemon(message);
    QString name;
    // BluezQt's adaptor takes the reply on itself and answers once the agent decided.
    if (bluez && !QMetaObject::invokeMethod(bluez, "AuthorizePush", Qt::DirectConnection, Q_RETURN_ARG(QString, name),
                                            Q_ARG(QDBusObjectPath, transfer), Q_ARG(QDBusMessage, message)))
        answerError(message, QDBusError::Failed, QStringLiteral("The agent cannot take the request"));
    return name;
}

void ObexAgentDaemonAdaptor::Cancel(const QDBusMessage &message)
{
    if (QObject *bluez = forDaemon(message))
        QMetaObject::invokeMethod(bluez, "Cancel", Qt::DirectConnection);
}

void ObexAgentDaemonAdaptor::Release(const QDBusMessage &message)
{
    if (QObject *bluez = forDaemon(message))
        QMetaObject::invokeMethod(bluez, "Release", Qt::DirectConnection);
}
