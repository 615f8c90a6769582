/*
 * Describes a confirmation to the code that sends requests, with the push id as its id.
 */
#pragma once

#include "network/Request.h"

/// The confirmation of one received push: sent once, then done.
class ConfirmationRequest : public Request {
    Q_OBJECT

public:
    ConfirmationRequest(QObject *parent, const QString &pushId, const QByteArray &data);
    ~ConfirmationRequest() override;

    Type type() const override { return Confirmation; }
    QString id() const override { return m_pushId; }
    // Ready until dataToSend() has run and Done ever after, as nothing resets m_sent.
    Status status() const override { return m_sent ? Done : Ready; }
    QByteArray dataToSend() override;

private:
    const QString m_pushId;
    bool m_sent = false;
};
