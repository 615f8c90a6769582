/*
 * Turns ids into requests by having the protocol encode the frame first and handing it to the new
 * request. The frame is encoded once, so a registration that is sent again repeats the same bytes.
 */
#include "network/RequestBuilder.h"

#include "network/ConfirmationRequest.h"
#include "network/Protocol.h"
#include "service/Configuration.h"

RequestBuilder::RequestBuilder(QSharedPointer<Protocol> protocol, QSharedPointer<System::Configuration> configuration,
                               std::chrono::milliseconds registrationAnswerTimeout)
    : m_protocol(std::move(protocol))
    , m_configuration(std::move(configuration))
    , m_registrationAnswerTimeout(registrationAnswerTimeout)
{
}

RequestBuilder::~RequestBuilder() = default;

std::shared_ptr<Request> RequestBuilder::buildRegistrationRequest(QObject *parent, const QString &applicationId,
                                                                  const QString &registrationId)
{
    // Asked for at each build, and then fixed for the life of that request.
    const int maxAttempts = m_configuration->maxRequestRetryAttempts();
    return std::make_shared<RegistrationRequest>(parent, applicationId,
                                                 m_protocol->createRegistrationMessage(applicationId, registrationId),
                                                 maxAttempts, m_registrationAnswerTimeout);
}

std::shared_ptr<Request> RequestBuilder::buildConfirmationRequest(QObject *parent, const QString &pushId,
                                                                  bool forwarded)
{
    // A confirmation takes no attempt limit and no answer timeout, unlike a registration.
    return std::make_shared<ConfirmationRequest>(parent, pushId,
                                                 m_protocol->createConfirmationMessage(pushId, forwarded));
}
