#pragma once

#include "tests/PushTestSupport.h"

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <string>

namespace PushTest {

/// A client of the push daemon on its own connection: calls without blocking the loop that serves
/// the daemon or the push server, and keeps every daemon signal that reaches it.
class DaemonPeer : public QObject {
    Q_OBJECT
public:
    explicit DaemonPeer(const std::string &address);
    QString name() const { return m_bus.connection().baseService(); }
    QDBusConnection connection() const { return m_bus.connection(); }
    QDBusMessage call(const QString &method, const QVariantList &arguments = {});
    QList<QDBusMessage> signalsNamed(const QString &member) const;

    QList<QDBusMessage> messages;

public slots:
    void received(const QDBusMessage &message) { messages.append(message); }

private:
    PrivateBusConnection m_bus;
};

} // namespace PushTest
