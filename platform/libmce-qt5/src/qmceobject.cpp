/*
 * Feeds a source from a change signal and one asynchronous question, which meet in apply(). There
 * the subclass's take() judges the arguments. The first accepted value makes the source valid, and
 * nothing here takes that back.
 */
#include "qmce/qmceobject.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

QMceObject::QMceObject(QObject *parent)
    : QObject(parent)
{
}

void QMceObject::follow(const QString &signal, const QString &getter)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Subscribed before asking, so a change made while the question is under way is not missed.
    bus.connect(QString::fromLatin1(Service), QString::fromLatin1(SignalPath), QString::fromLatin1(SignalInterface),
                signal, this, SLOT(onChange(QDBusMessage)));
    const QDBusMessage question = QDBusMessage::createMethodCall(
        QString::fromLatin1(Service), QString::fromLatin1(RequestPath), QString::fromLatin1(RequestInterface), getter);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(question), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        // A signal that came first is newer than the answer.
        if (m_valid || answered->isError())
            return;
        apply(answered->reply().arguments());
    });
}

void QMceObject::onChange(const QDBusMessage &message)
{
    apply(message.arguments());
}

void QMceObject::apply(const QVariantList &arguments)
{
    // take() comes first because later values must still be stored; m_valid just limits
    // validChanged() to one emission.
    if (!take(arguments) || m_valid)
        return;
    m_valid = true;
    emit validChanged();
}
