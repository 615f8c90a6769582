#include "keepalive/DisplayBlanking.h"

#include "KeepAliveBus.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

DisplayBlanking::DisplayBlanking(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(KeepAliveBus::Service, KeepAliveBus::Path, KeepAliveBus::Interface,
                QStringLiteral("BlankingStatusChanged"), this, SLOT(onStatusChanged(int)));
    const QDBusMessage call = QDBusMessage::createMethodCall(
        KeepAliveBus::Service, KeepAliveBus::Path, KeepAliveBus::Interface, QStringLiteral("GetBlankingStatus"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<int> reply = *finished;
        // A change signal that came first is newer than this answer (every change is signalled), and
        // may overtake it on its way here: the answer only fills a status no signal has given yet.
        if (!reply.isError() && m_status == Unknown)
            onStatusChanged(reply.value());
    });
}

DisplayBlanking::~DisplayBlanking() = default;

void DisplayBlanking::onStatusChanged(int status)
{
    const Status next = (status == Off || status == On) ? Status(status) : Unknown;
    if (next == m_status)
        return;
    m_status = next;
    emit statusChanged();
}
