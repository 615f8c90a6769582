/*
 * Keeps an activity's state locally and reports its changes to the keep-alive service without
 * waiting for answers. A wait ends by whichever comes first, the local timer or the service's
 * Running signal, and both lead to the same wake-up. Without a system bus the activity has no
 * name, nothing is sent and the timer alone wakes it.
 */
#include "keepalive/BackgroundActivity.h"

#include "KeepAliveBus.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QTimer>
#include <QtGlobal>

namespace {

double timeFactor()
{
    const QByteArray text = qgetenv(BackgroundActivity::TimeFactorVariable);
    if (text.isEmpty())
        return 1.0;
    bool ok = false;
    const double factor = text.toDouble(&ok);
    if (ok && factor > 0.0 && factor <= 1.0)
        return factor;
    qWarning() << "Ignoring" << BackgroundActivity::TimeFactorVariable << text
               << "(expected a number above 0, at most 1)";
    return 1.0;
}

// Shared by all activities of the process and atomic, so that ones created in different threads
// still get different names. The first is number 1.
QAtomicInt lastActivityNumber;

} // namespace

BackgroundActivity::BackgroundActivity(QObject *parent)
    : QObject(parent)
    , m_wakeup(new QTimer(this))
{
    m_wakeup->setSingleShot(true);
    m_wakeup->setTimerType(Qt::PreciseTimer);
    connect(m_wakeup, &QTimer::timeout, this, &BackgroundActivity::wakeUp);

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // The service knows activities by name only; the connection's unique name keeps two processes'
    // activities apart.
    m_name = bus.baseService() + QLatin1Char('/') + QString::number(lastActivityNumber.fetchAndAddRelaxed(1) + 1);
    bus.connect(KeepAliveBus::Service, KeepAliveBus::Path, KeepAliveBus::Interface, QStringLiteral("Running"), this,
                SLOT(onServiceRunning(QString)));
}

BackgroundActivity::~BackgroundActivity()
{
    if (m_state != Stopped)
        tell(QStringLiteral("Stop"), {m_name});
}

void BackgroundActivity::run()
{
    // Without this, a timer left from an earlier wait would later signal a wake-up nobody is
    // waiting for.
    m_wakeup->stop();
    m_state = Running;
    tell(QStringLiteral("Run"), {m_name});
}

void BackgroundActivity::stop()
{
    m_wakeup->stop();
    m_state = Stopped;
    tell(QStringLiteral("Stop"), {m_name});
}

void BackgroundActivity::wait(int seconds)
{
    wait(seconds, seconds);
}

void BackgroundActivity::wait(int fromSeconds, int toSeconds)
{
    if (fromSeconds < 1 || toSeconds < fromSeconds) {
        qWarning() << "Refusing a wake-up between" << fromSeconds << "and" << toSeconds << "seconds";
        return;
    }
    m_frequency = fromSeconds;
    m_state = Waiting;
    // The timer aims at the early end of the range: 60 seconds at a factor of 0.01 become 600 ms.
    // The floor of 1 ms keeps tiny factors from rounding to 0. The service is told the unscaled
    // seconds.
    m_wakeup->start(qMax(1, qRound(fromSeconds * 1000.0 * timeFactor())));
    tell(QStringLiteral("Wait"), {m_name, fromSeconds, toSeconds});
}

void BackgroundActivity::onServiceRunning(const QString &activity)
{
    // The signal reaches every activity, whichever one it names, and may arrive after the local
    // timer has already fired.
    if (activity != m_name || m_state != Waiting)
        return;
    m_wakeup->stop();
    wakeUp();
}

void BackgroundActivity::wakeUp()
{
    // Changed before the signal, so that a slot may call wait() or stop() and have its state
    // stand.
    m_state = Running;
    emit running();
}

void BackgroundActivity::tell(const QString &method, const QVariantList &arguments)
{
    if (m_name.isEmpty())
        return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(KeepAliveBus::Service, KeepAliveBus::Path, KeepAliveBus::Interface, method);
    message.setArguments(arguments);
    // Nothing waits for the answer: a device without the service simply never wakes early.
    QDBusConnection::systemBus().send(message);
}
