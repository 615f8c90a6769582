/*
 * Taking the confirmation's bytes is what marks it as sent, so dataToSend() belongs where they
 * really go out.
 */
#include "network/ConfirmationRequest.h"

ConfirmationRequest::ConfirmationRequest(QObject *parent, const QString &pushId, const QByteArray &data)
    : Request(parent, data)
    , m_pushId(pushId)
{
}

ConfirmationRequest::~ConfirmationRequest() = default;

QByteArray ConfirmationRequest::dataToSend()
{
    m_sent = true;
    return m_data;
}
