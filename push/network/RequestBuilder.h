#pragma once

#include "network/RegistrationRequest.h"

#include <QSharedPointer>
#include <chrono>
#include <memory>

class Protocol;
class QObject;
class Request;

namespace System {
class Configuration;
}

/// Makes the client's requests together with their frames; a registration may be sent as often as
/// the configuration's "maxRequestRetryAttempts" allows.
class RequestBuilder {
public:
    RequestBuilder(QSharedPointer<Protocol> protocol, QSharedPointer<System::Configuration> configuration,
                   std::chrono::milliseconds registrationAnswerTimeout = RegistrationRequest::DefaultAnswerTimeout);
    virtual ~RequestBuilder();

    /// `registrationId` is empty while the application has none yet.
    virtual std::shared_ptr<Request> buildRegistrationRequest(QObject *parent, const QString &applicationId,
                                                              const QString &registrationId);
    /// `forwarded`: whether the push reached its application.
    std::shared_ptr<Request> buildConfirmationRequest(QObject *parent, const QString &pushId, bool forwarded);

private:
    QSharedPointer<Protocol> m_protocol;
    QSharedPointer<System::Configuration> m_configuration;
    std::chrono::milliseconds m_registrationAnswerTimeout;
};
