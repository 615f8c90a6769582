/*
 * Follows the target USB mode over the system bus without blocking: the constructor subscribes and
 * asks once, and both the answer and later signals pass through take(), which alone changes the
 * stored mode.
 */
#include "qusbmoded/qusbmoded.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

QUsbModed::QUsbModed(QObject *parent)
    : QUsbMode(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString service = QString::fromLatin1(Service);
    const QString path = QString::fromLatin1(Path);
    const QString interface = QString::fromLatin1(Interface);
    // Subscribed before asking, so a change that happens while the answer is under way is not
    // missed.
    bus.connect(service, path, interface, QStringLiteral("sig_usb_target_state_ind"), this,
                SLOT(onTargetStateChanged(QDBusMessage)));
    const QDBusMessage question =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("get_target_state"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(question), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answered) {
        answered->deleteLater();
        // A signal that came first is newer than the answer.
        if (!answered->isError() && m_targetMode.isEmpty())
            take(answered->reply().arguments().value(0));
    });
}

void QUsbModed::onTargetStateChanged(const QDBusMessage &message)
{
    take(message.arguments().value(0));
}

void QUsbModed::take(const QVariant &mode)
{
    const QString text = mode.toString();
    // A message without arguments yields an invalid variant and is dropped by the type check. A
    // repeated mode is dropped too, so targetModeChanged means a real change.
    if (mode.userType() != QMetaType::QString || text.isEmpty() || text == m_targetMode)
        return;
    m_targetMode = text;
    emit targetModeChanged();
}
