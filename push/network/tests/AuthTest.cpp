/*
 * Drives `Auth` without a sign-on service: a fixture gives it an opener that makes fake
 * identities, and these record the sessions asked of them. A test writes settings through
 * `configure`, calls `authorize`, looks at the data the last fake session received, and plays the
 * service by emitting `response` or `error` on it. The shared record also tells which identities
 * were opened and how many sessions were destroyed.
 */
#include "network/Auth.h"
#include "service/Configuration.h"
#include "support/TempDir.h"
#include "tests/PushTestSupport.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gmock/gmock.h>

using PushTest::LogCapture;

namespace {

/// Records the data of every exchange it is asked for; the test answers it.
class FakeSession : public SignOnSession {
public:
    void process(const QVariantMap &sessionData, const QString &mechanism) override
    {
        data = sessionData;
        // The parameter hides the field of the same name, hence `this->`.
        this->mechanism = mechanism;
    }
    QVariantMap data;
    QString mechanism;
};

/// Every session it opened, and which of them were destroyed.
struct SignOnRecord {
    QList<quint32> opened;
    QList<FakeSession *> sessions;
    QStringList methods;
    int destroyed = 0;
};

class FakeIdentity : public SignOnIdentity {
public:
    FakeIdentity(quint32 id, SignOnRecord &record)
        : m_id(id)
        , m_record(record)
    {
    }
    quint32 id() const override { return m_id; }
    SignOnSession *createSession(const QString &method) override
    {
        m_record.methods.append(method);
        m_record.sessions.append(new FakeSession);
        return m_record.sessions.last();
    }
    void destroySession(SignOnSession *session) override
    {
        // The session is counted and cut off but not deleted, so a test can still read its data or
        // emit a late answer on it.
        ++m_record.destroyed;
        session->disconnect();
    }

private:
    quint32 m_id;
    SignOnRecord &m_record;
};

/// Auth over fake identities (none for credentials 0) and settings written to a temporary root.
struct AuthFixture {
    AuthFixture()
        : auth(
              [this](quint32 id) -> std::unique_ptr<SignOnIdentity> {
                  // Recorded before the check for 0, so a failed opening shows up in `opened` too.
                  record.opened.append(id);
                  if (id == 0)
                      return nullptr;
                  return std::make_unique<FakeIdentity>(id, record);
              },
              nullptr)
    {
    }
    ~AuthFixture() { qDeleteAll(record.sessions); }

    // Puts `authSettings` under [Auth] as they stand, so callers pass whole "key=value" lines. The
    // configuration ends with this call, so `Auth` has to take from it here whatever `authorize`
    // needs later.
    void configure(const std::string &authSettings, const std::string &address = "push.example.org")
    {
        TestSupport::TempDir root{"push-auth"};
        root.write("var/pushwell-daemon/pushwell-daemon.conf", "[Remote]\nip=" + address + "\n[Auth]\n" + authSettings);
        System::Configuration configuration(QString::fromStdString((root / "etc").string()),
                                            QString::fromStdString((root / "var").string()),
                                            QDBusConnection(QString()));
        configuration.load();
        auth.configure(configuration);
    }

    // Needs at least one session, because `last` must not be called on an empty list.
    FakeSession &lastSession() { return *record.sessions.last(); }

    // Declared before `auth` and so destroyed after it, since the fake identities handed to `auth`
    // keep a reference to this record.
    SignOnRecord record;
    Auth auth;
};

// The host differs from the fixture's default address, push.example.org, and that is what makes
// the exchange federated.
const std::string federatedSettings = "credentialsId=7\nhost=auth.example.org\ntokenEndpoint=/token\n";

TEST(Auth, FederatedExchangeCarriesBothServersAndTokenKinds)
{
    AuthFixture fixture;
    fixture.configure(federatedSettings);
    fixture.auth.authorize();
    // An assertion rather than an expectation: it ends the test before `lastSession` could reach
    // into an empty list.
    ASSERT_EQ(fixture.record.sessions.size(), 1);
    EXPECT_EQ(fixture.record.methods, QStringList{QStringLiteral("oauth2")});
    EXPECT_EQ(fixture.lastSession().mechanism, QStringLiteral("token_exchange"));
    const QVariantMap expected{
        {"TokenPath", QStringLiteral("/token")},
        {"ClientId", QStringLiteral("pushwell-daemon")},
        {"Audience", QStringList{"vrn-push-device-api-gw"}},
        {"FederationAudience", QStringList{"push.example.org"}},
        {"Scope", QStringList{"offline", "transport:connect", "openid", "federation"}},
        {"ExchangeServers", QStringList{"auth.example.org", "push.example.org"}},
        {"ExchangeableTokens", QStringList{"id_token:device_secret", "id_token:federation_secret"}},
    };
    // The whole map is compared, so an additional parameter fails the test just as a missing one
    // does.
    EXPECT_EQ(fixture.lastSession().data, expected);
}

TEST(Auth, SameHostIsNotFederated)
{
    struct Case {
        const char *address;
        const char *host;
    };
    for (const Case &c : {Case{"https://Auth.Example.org:8443/push", "auth.example.org/other"},
                          Case{"auth.example.org", "AUTH.example.org"}}) {
        AuthFixture fixture;
        fixture.configure(std::string("credentialsId=7\nhost=") + c.host + "\n", c.address);
        fixture.auth.authorize();
        ASSERT_EQ(fixture.record.sessions.size(), 1);
        const QVariantMap data = fixture.lastSession().data;
        EXPECT_EQ(data.value("ExchangeServers").toStringList().size(), 1) << c.address;
        EXPECT_EQ(data.value("Scope").toStringList(), (QStringList{"offline", "transport:connect", "openid"}));
        EXPECT_EQ(data.value("ExchangeableTokens").toStringList(), QStringList{"id_token:device_secret"});
    }
}

// A mode holds for each later `authorize` until another is set. ForceTokenRefresh is therefore
// expected in both of the first two sessions, and setting Interactive replaces it with UiPolicy
// instead of adding to it.
TEST(Auth, ModesAddTheirParametersAndPersist)
{
    AuthFixture fixture;
    fixture.configure(federatedSettings);
    fixture.auth.setMode(Auth::ForceRefresh);
    fixture.auth.authorize();
    fixture.auth.authorize();
    EXPECT_EQ(fixture.record.sessions.at(0)->data.value("ForceTokenRefresh"), QVariant(true));
    EXPECT_EQ(fixture.lastSession().data.value("ForceTokenRefresh"), QVariant(true));
    EXPECT_FALSE(fixture.lastSession().data.contains("UiPolicy"));
    // The second `authorize` destroyed the first session; the second is still in use.
    EXPECT_EQ(fixture.record.destroyed, 1);
    fixture.auth.setMode(Auth::Interactive);
    fixture.auth.authorize();
    EXPECT_EQ(fixture.lastSession().data.value("UiPolicy"), QVariant(1));
    EXPECT_FALSE(fixture.lastSession().data.contains("ForceTokenRefresh"));
}

TEST(Auth, ResultGivesTheTokenAndAnErrorClearsIt)
{
    AuthFixture fixture;
    fixture.configure(federatedSettings);
    QSignalSpy exchanged(&fixture.auth, &Auth::tokensExchanged);
    QSignalSpy failed(&fixture.auth, &Auth::authorizationError);
    // Starts before the exchange, so that the lines logged while the token arrives are covered by
    // the check that it is not among them.
    LogCapture log;
    fixture.auth.authorize();
    emit fixture.lastSession().response({{"AccessToken", QStringLiteral("secret-token")}});
    EXPECT_EQ(exchanged.count(), 1);
    EXPECT_EQ(fixture.auth.accessToken(), QStringLiteral("secret-token"));

    // A new exchange with its own session; its error must also remove the token gained by the
    // first.
    fixture.auth.authorize();
    emit fixture.lastSession().error(302, QStringLiteral("refused"));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toInt(), 302);
    EXPECT_TRUE(fixture.auth.accessToken().isEmpty());
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("secret-token")));

    // The first session was destroyed when the second started: its late answer goes nowhere.
    emit fixture.record.sessions.at(0)->response({{"AccessToken", QStringLiteral("stale")}});
    EXPECT_EQ(exchanged.count(), 1);
}

// Runs two cases: empty settings, which name no credentials, and full settings with the mode
// NoAuthorization. Both must still report `tokensExchanged` once, so that whoever waits for it can
// go on, and neither may open an identity.
TEST(Auth, NeedsNoSessionWithoutCredentialsOrAuthorisation)
{
    for (const std::string &settings : {std::string(), federatedSettings}) {
        AuthFixture fixture;
        fixture.configure(settings);
        if (!settings.empty())
            fixture.auth.setMode(Auth::NoAuthorization);
        QSignalSpy exchanged(&fixture.auth, &Auth::tokensExchanged);
        fixture.auth.authorize();
        // Read straight after the call with no event loop in between, so the signal has to be
        // emitted within `authorize`.
        EXPECT_EQ(exchanged.count(), 1);
        EXPECT_TRUE(fixture.record.opened.isEmpty());
    }
}

// A credentials id of 0 that is written in the settings is not the same as none at all: the
// identity is asked for, the fixture's opener returns null, and `authorizationError` carries the
// code for it.
TEST(Auth, AnIdentityThatCannotBeOpenedIsAnAuthorisationError)
{
    AuthFixture fixture;
    fixture.configure("credentialsId=0\nhost=auth.example.org\n");
    QSignalSpy failed(&fixture.auth, &Auth::authorizationError);
    fixture.auth.authorize();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toInt(), Auth::IdentityNotFoundError);
}

TEST(Auth, KeepsItsIdentityUntilTheCredentialsChange)
{
    AuthFixture fixture;
    fixture.configure(federatedSettings);
    fixture.auth.authorize();
    // Configuring again with equal settings must keep the identity, so 7 is opened once for two
    // exchanges.
    fixture.configure(federatedSettings);
    fixture.auth.authorize();
    EXPECT_EQ(fixture.record.opened, QList<quint32>{7});
    fixture.configure("credentialsId=8\nhost=auth.example.org\n");
    // Two exchanges made two sessions, and the change from 7 to 8 must leave neither alive, even
    // before the next `authorize`.
    EXPECT_EQ(fixture.record.destroyed, 2);
    fixture.auth.authorize();
    EXPECT_EQ(fixture.record.opened, (QList<quint32>{7, 8}));
}

} // namespace
