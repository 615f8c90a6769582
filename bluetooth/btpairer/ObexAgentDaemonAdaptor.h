#pragma once

#include "NameOwnerWatch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>

namespace BluezQt {
class ObexAgent;
}

/// The OBEX agent's "org.bluez.obex.Agent1" on the session bus, in place of BluezQt's own adaptor,
/// which hands each call to the agent without its sender: any session client could otherwise announce
/// a push that the user is asked about, cancel the daemon's waiting push or take the place of its
/// request, which BluezQt keeps one of, so that the daemon's went unanswered. A call of anyone but the
/// owner of "org.bluez.obex" is answered AccessDenied at once; the daemon's go on to BluezQt's adaptor,
/// which this one keeps as its child, where the bus does not see it.
class ObexAgentDaemonAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.obex.Agent1")

public:
    static constexpr const char *DaemonService = "org.bluez.obex";

    explicit ObexAgentDaemonAdaptor(BluezQt::ObexAgent *agent);

    /// Takes BluezQt's adaptor off the agent, where ObexManager::registerAgent has just put it; call it
    /// right after, before the event loop runs again. Qt takes in an object's adaptors when it next
    /// serves the object, and also when the object is registered: the agent must be on the bus at its
    /// path before, so that BluezQt's registration of it fails and shows Qt nothing.
    void takeBluezAdaptor();

public slots:
    QString AuthorizePush(const QDBusObjectPath &transfer, const QDBusMessage &message);
    void Cancel(const QDBusMessage &message);
    void Release(const QDBusMessage &message);

private:
    /// BluezQt's adaptor, for a call of the daemon; null, the call answered, for anyone else's.
    QObject *forDaemon(const QDBusMessage &message);

    NameOwnerWatch m_daemon;
    QPointer<QDBusAbstractAdaptor> m_bluez;
};
