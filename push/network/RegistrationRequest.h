#pragma once

#include "network/Request.h"

#include <chrono>

class QTimer;

namespace System {
class PowerManager;
}

/// The registration of one application: sent, then sent again each time its answer is overdue, until
/// its attempts run out. The device is held awake from the first sending until `finish`.
class RegistrationRequest : public Request {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultAnswerTimeout{30000};

    RegistrationRequest(QObject *parent, const QString &applicationId, const QByteArray &data, int maxAttempts,
                        std::chrono::milliseconds answerTimeout = DefaultAnswerTimeout);
    /// Uses a ready-made power manager, which becomes the request's child.
    RegistrationRequest(QObject *parent, const QString &applicationId, const QByteArray &data, int maxAttempts,
                        System::PowerManager *powerManager,
                        std::chrono::milliseconds answerTimeout = DefaultAnswerTimeout);
    ~RegistrationRequest() override;

    Type type() const override { return Registration; }
    QString id() const override { return m_applicationId; }
    /// Waiting while an answer is awaited, then Ready while attempts remain, Failed after the last.
    Status status() const override;
    QByteArray dataToSend() override;
    bool finish() override;

    int attempts() const { return m_attempts; }

private:
    const QString m_applicationId;
    System::PowerManager *m_powerManager;
    QTimer *m_timer;
    const std::chrono::milliseconds m_answerTimeout;
    int m_attempts = 0;
    const int m_maxAttempts;
};
