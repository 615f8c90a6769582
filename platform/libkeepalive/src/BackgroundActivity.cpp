#include "keepalive/BackgroundActivity.h"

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

} // namespace

BackgroundActivity::BackgroundActivity(QObject *parent)
    : QObject(parent)
    , m_wakeup(new QTimer(this))
{
    m_wakeup->setSingleShot(true);
    m_wakeup->setTimerType(Qt::PreciseTimer);
    connect(m_wakeup, &QTimer::timeout, this, &BackgroundActivity::wakeUp);
}

BackgroundActivity::~BackgroundActivity() = default;

void BackgroundActivity::run()
{
    m_wakeup->stop();
    m_state = Running;
}

void BackgroundActivity::stop()
{
    m_wakeup->stop();
    m_state = Stopped;
}

void BackgroundActivity::wait(int seconds)
{
    if (seconds < 1) {
        qWarning() << "Refusing a wake-up frequency of" << seconds << "seconds";
        return;
    }
    m_frequency = seconds;
    m_state = Waiting;
    m_wakeup->start(qMax(1, qRound(seconds * 1000.0 * timeFactor())));
}

void BackgroundActivity::wakeUp()
{
    m_state = Running;
    emit running();
}
