#include "network/Auth.h"

#include "service/Configuration.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcAuth, "push.network.auth")
// The sign-on library's "identity not found" error type.
constexpr int IdentityNotFoundError = 301;
} // namespace

Auth::Auth(QObject *parent)
    : QObject(parent)
{
}

Auth::~Auth() = default;

void Auth::configure(const System::Configuration &configuration)
{
    m_credentialsId = configuration.credentialsId();
}

void Auth::setMode(int mode)
{
    m_mode = mode;
}

void Auth::reportTokensExchanged()
{
    emit tokensExchanged();
}

void Auth::authorize()
{
    if (m_mode == NoAuthorization) {
        reportTokensExchanged();
        return;
    }
    qCWarning(lcAuth) << "No sign-on identity for credentials" << m_credentialsId;
    m_accessToken.clear();
    emit authorizationError(IdentityNotFoundError);
}

QString Auth::accessToken() const
{
    return m_accessToken;
}
