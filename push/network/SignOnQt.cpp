/*
 * Adapts signon-qt5 objects to the interfaces that `Auth` works with. The opener looks up an
 * identity, the identity wrapper owns it and makes session wrappers, and these turn the library's
 * signals into plain maps, numbers and strings. A session must go back through `destroySession` of
 * the identity that made it.
 */
#include "network/SignOnQt.h"

#include "network/Auth.h"

#include <SignOn/AuthSession>
#include <SignOn/Error>
#include <SignOn/Identity>
#include <SignOn/SessionData>

namespace {

// The session wrapper forwards error types as plain numbers, so the constant in `Auth` has to
// equal the library's.
static_assert(Auth::IdentityNotFoundError == SignOn::Error::IdentityNotFound);

class SignOnQtSession : public SignOnSession {
public:
    explicit SignOnQtSession(SignOn::AuthSession *session)
        : m_session(session)
    {
        connect(session, &SignOn::AuthSession::response, this,
                [this](const SignOn::SessionData &data) { emit response(data.toMap()); });
        connect(session, &SignOn::AuthSession::error, this,
                [this](const SignOn::Error &failure) { emit error(failure.type(), failure.message()); });
    }
    void process(const QVariantMap &sessionData, const QString &mechanism) override
    {
        m_session->process(SignOn::SessionData(sessionData), mechanism);
    }
    SignOn::AuthSession *session() const { return m_session; }

private:
    QPointer<SignOn::AuthSession> m_session;
};

class SignOnQtIdentity : public SignOnIdentity {
public:
    explicit SignOnQtIdentity(SignOn::Identity *identity)
        : m_identity(identity)
    {
    }
    ~SignOnQtIdentity() override { delete m_identity; }
    quint32 id() const override { return m_identity->id(); }
    SignOnSession *createSession(const QString &method) override
    {
        return new SignOnQtSession(m_identity->createSession(method));
    }
    void destroySession(SignOnSession *session) override
    {
        // Signals are cut first so that nothing emitted during the teardown reaches the session's
        // user. `deleteLater` allows this call from a slot of the session itself.
        session->disconnect();
        m_identity->destroySession(static_cast<SignOnQtSession *>(session)->session());
        session->deleteLater();
    }

private:
    SignOn::Identity *m_identity;
};

} // namespace

SignOnIdentityOpener signOnQtIdentityOpener()
{
    // Queued delivery of signals that carry these types needs them registered.
    qRegisterMetaType<SignOn::SessionData>("SignOn::SessionData");
    qRegisterMetaType<SignOn::Error>("SignOn::Error");
    return [](quint32 credentialsId) -> std::unique_ptr<SignOnIdentity> {
        SignOn::Identity *identity = SignOn::Identity::existingIdentity(credentialsId);
        if (!identity)
            return nullptr;
        return std::make_unique<SignOnQtIdentity>(identity);
    };
}
