/*
 * Obtains an access token through a token exchange on a stored sign-on identity and keeps it for
 * accessToken(). Settings arrive through configure() and setMode(), and authorize() packs them
 * into a new session, so changed settings are sent only with the next authorize(). The session's
 * response or error signal leads to one of two handlers, which store or clear the token before
 * emitting the outcome. The identity is opened on first need and reused until the credentials id
 * changes, while each exchange gets its own session.
 */
#include "network/Auth.h"

#include "network/SignOnQt.h"
#include "service/Configuration.h"

#include <QLoggingCategory>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcAuth, "push.network.auth")

constexpr qint32 NoCredentials = -1;

QString hostOf(const QString &address)
{
    return QUrl::fromUserInput(address).host(QUrl::FullyDecoded);
}
} // namespace

Auth::Auth(QObject *parent)
    : Auth(signOnQtIdentityOpener(), parent)
{
}

Auth::Auth(SignOnIdentityOpener openIdentity, QObject *parent)
    : QObject(parent)
    , m_openIdentity(std::move(openIdentity))
{
}

Auth::~Auth()
{
    dropSession();
}

void Auth::configure(const System::Configuration &configuration)
{
    m_credentialsId = configuration.credentialsId();
    m_tokenPath = configuration.tokenEndpoint();
    m_clientId = configuration.clientId();
    m_audience = configuration.audience();
    m_scope = configuration.scope();
    m_exchangeServers = QStringList{configuration.host()};
    m_exchangeableTokens = QStringList{QStringLiteral("id_token:device_secret")};
    // The other lists are assigned anew above, but this one is only appended to below; without the
    // clear, a second configure() would keep the previous audience.
    m_federationAudience.clear();
    if (hostOf(configuration.address()) != hostOf(configuration.host())) {
        m_exchangeServers.append(configuration.address());
        m_federationAudience.append(configuration.address());
        m_scope.append(QStringLiteral("federation"));
        m_exchangeableTokens.append(QStringLiteral("id_token:federation_secret"));
    }
    // The session has to go first, because dropSession() needs the identity to destroy it; the
    // next authorize() then opens an identity for the new id.
    if (m_identity && m_identity->id() != quint32(m_credentialsId)) {
        dropSession();
        m_identity.reset();
    }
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
    if (m_mode == NoAuthorization || m_credentialsId == NoCredentials) {
        reportTokensExchanged();
        return;
    }
    if (!m_identity)
        m_identity = m_openIdentity(quint32(m_credentialsId));
    if (!m_identity) {
        qCWarning(lcAuth) << "No sign-on identity for credentials" << m_credentialsId;
        m_accessToken.clear();
        emit authorizationError(IdentityNotFoundError);
        return;
    }
    dropSession();
    m_session = m_identity->createSession(QStringLiteral("oauth2"));
    connect(m_session, &SignOnSession::response, this, &Auth::handleSessionResult);
    connect(m_session, &SignOnSession::error, this, &Auth::handleSessionError);
    m_session->process(sessionData(), QStringLiteral("token_exchange"));
}

QVariantMap Auth::sessionData() const
{
    QVariantMap data{
        {QStringLiteral("TokenPath"), m_tokenPath},
        {QStringLiteral("ClientId"), m_clientId},
        {QStringLiteral("Audience"), m_audience},
        {QStringLiteral("FederationAudience"), m_federationAudience},
        {QStringLiteral("Scope"), m_scope},
        {QStringLiteral("ExchangeServers"), m_exchangeServers},
        {QStringLiteral("ExchangeableTokens"), m_exchangeableTokens},
    };
    if (m_mode == ForceRefresh)
        data.insert(QStringLiteral("ForceTokenRefresh"), true);
    if (m_mode == Interactive)
        data.insert(QStringLiteral("UiPolicy"), 1);
    return data;
}

void Auth::dropSession()
{
    // The session pointer turns null by itself if the session is deleted elsewhere, so a session
    // that is already gone is not destroyed again.
    if (m_identity && m_session)
        m_identity->destroySession(m_session);
    m_session.clear();
}

QString Auth::accessToken() const
{
    return m_accessToken;
}

void Auth::handleSessionResult(const QVariantMap &result)
{
    qCDebug(lcAuth) << "Access token receieved";
    m_accessToken = result.value(QStringLiteral("AccessToken")).toString();
    emit tokensExchanged();
}

void Auth::handleSessionError(int type, const QString &message)
{
    qCDebug(lcAuth) << "Authorization error:" << message;
    // A token from an earlier success must not outlive a failed exchange, or accessToken() would
    // go on handing it out.
    m_accessToken.clear();
    emit authorizationError(type);
}
