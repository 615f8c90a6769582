/*
 * Ties the attempt counter, the answer timer and the power manager together. `dataToSend` acts on
 * all three at each sending, while `status` is worked out from the counter and the timer alone.
 * `finish` stops the timer but leaves the counter as it is.
 */
#include "network/RegistrationRequest.h"

#include "service/PowerManager.h"

#include <QTimer>

RegistrationRequest::RegistrationRequest(QObject *parent, const QString &applicationId, const QByteArray &data,
                                         int maxAttempts, std::chrono::milliseconds answerTimeout)
    : RegistrationRequest(parent, applicationId, data, maxAttempts, new System::PowerManager, answerTimeout)
{
}

RegistrationRequest::RegistrationRequest(QObject *parent, const QString &applicationId, const QByteArray &data,
                                         int maxAttempts, System::PowerManager *powerManager,
                                         std::chrono::milliseconds answerTimeout)
    : Request(parent, data)
    , m_applicationId(applicationId)
    , m_powerManager(powerManager)
    , m_timer(new QTimer(this))
    , m_answerTimeout(answerTimeout)
    , m_maxAttempts(maxAttempts)
{
    // The delegating constructor passes a manager without a parent, and this is what gets it
    // deleted.
    m_powerManager->setParent(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Request::timeout);
}

RegistrationRequest::~RegistrationRequest() = default;

Request::Status RegistrationRequest::status() const
{
    // The timer is checked first so that the last attempt gets its full wait too. With
    // m_maxAttempts 3, the third sending reads Waiting until the timeout; then 3 < 3 is false and
    // it reads Failed.
    if (m_timer->isActive())
        return Waiting;
    return m_attempts < m_maxAttempts ? Ready : Failed;
}

QByteArray RegistrationRequest::dataToSend()
{
    ++m_attempts;
    m_powerManager->preventSleep();
    m_timer->start(m_answerTimeout);
    return m_data;
}

bool RegistrationRequest::finish()
{
    m_powerManager->allowSleep();
    m_timer->stop();
    return true;
}
