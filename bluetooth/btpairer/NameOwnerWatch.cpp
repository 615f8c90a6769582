#include "NameOwnerWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

NameOwnerWatch::NameOwnerWatch(const QString &name, QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The watch is on the bus before the question, so that no change goes unannounced. Qt may hand
    // over an announcement before the answer that the bus sent ahead of it: the answer counts only
    // while nothing was announced, and an announcement is never older than it.
    auto *watcher = new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                m_owner = owner;
                m_announced = true;
            });
    QDBusMessage question =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    question << name;
    auto *answer = new QDBusPendingCallWatcher(bus.asyncCall(question), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QString> reply = *call;
        if (!m_announced)
            m_owner = reply.isValid() ? reply.value() : QString();
    });
}

bool NameOwnerWatch::ownedBySenderOf(const QDBusMessage &message) const
{
    return !m_owner.isEmpty() && message.service() == m_owner;
}
