/*
 * Checks WicketClient against a scripted daemon: authentication and the signals it causes, the
 * challenge and token that calls carry, and what makes the client drop its authentication. A test
 * drives the client or makes the daemon send a signal, spins until the outcome arrives, and then
 * compares the client's signals with the calls the daemon recorded. The challenge is fetched once
 * and reused until the connection is lost; the token exists only between a successful
 * authentication and a discredit.
 */
#include "support/qt/SpinUntil.h"
#include "tests/TestHelpers.h"
#include "tests/WicketWorld.h"

#include <auth-connection.h>
#include <wicket-client.h>
#include <wicketd/options>

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace WicketTest;

namespace {

/// The client's signals in the order they came, each with its argument where it has one.
class SignalOrder {
public:
    // The connections last as long as the client, and the lambdas write into this object, so the
    // client must not emit once the recorder is gone.
    explicit SignalOrder(WicketClient &client)
    {
        QObject::connect(&client, &WicketClient::progressChanged, [this, &client] {
            // The signal has no argument, so the state is read at the moment it is emitted.
            seen << (client.progress() ? QStringLiteral("progressChanged true")
                                       : QStringLiteral("progressChanged false"));
        });
        QObject::connect(&client, &WicketClient::authenticatedChanged, [this](const QVariant &token) {
            // An empty token, as sent after a failure, is noted as "authenticatedChanged ''".
            seen << QStringLiteral("authenticatedChanged '%1'").arg(QString::fromLatin1(token.toByteArray()));
        });
        QObject::connect(&client, &WicketClient::discredit, [this] { seen << QStringLiteral("discredit"); });
    }
    QStringList seen;
};

class WicketClientTest : public WicketdFixture {
protected:
    // Brings the client to the authenticated state that most tests of its loss start from.
    void authenticate(WicketClient &client)
    {
        client.authenticate(QStringLiteral("unlock"), {});
        ASSERT_TRUE(spinUntil([&] { return client.authenticated(); }));
    }
    /// The params of each Authenticate or ChangeAuthData call.
    std::vector<boost::json::object> params(const std::string &member) const
    {
        std::vector<boost::json::object> result;
        // Argument 1 holds the params in both calls. The result keeps the order of the calls.
        for (const auto &call : calls(member))
            result.push_back(call.at("args").as_array().at(1).as_object());
        return result;
    }
};

} // namespace

TEST_F(WicketClientTest, SignalsTheOutcomeOfAnAuthentication)
{
    // After a failure progress ends first, then the empty token is announced, then the discredit.
    // After a success the token comes while progress is still true.
    const QStringList failure{QStringLiteral("progressChanged true"), QStringLiteral("progressChanged false"),
                              QStringLiteral("authenticatedChanged ''"), QStringLiteral("discredit")};
    struct Case {
        const char *config;
        QStringList order;
        bool authenticated;
    };
    // The daemon can fail in two ways, by accepting the request and reporting a failure later or
    // by refusing the call itself. The client's signals must be the same for both.
    for (const Case &c : {
             Case{R"({"token": "t0k3n"})",
                  {QStringLiteral("progressChanged true"), QStringLiteral("authenticatedChanged 't0k3n'"),
                   QStringLiteral("progressChanged false")},
                  true},
             Case{R"({"outcome": "failure"})", failure, false},
             Case{R"({"methods": {"Authenticate": {"reply": false}}})", failure, false},
         }) {
        SCOPED_TRACE(c.config);
        startDaemon(c.config);
        WicketClient client;
        SignalOrder order(client);
        client.authenticate(QStringLiteral("login"), {{QStringLiteral("uid"), 100000}});
        // Waiting for the number of signals rather than for a state lets the order be compared
        // even where a wrong signal came; the text shows what arrived if too few did.
        ASSERT_TRUE(spinUntil([&] { return order.seen.size() == c.order.size(); }))
            << order.seen.join(", ").toStdString();
        EXPECT_EQ(order.seen.join(", ").toStdString(), c.order.join(", ").toStdString());
        EXPECT_EQ(client.authenticated(), c.authenticated);
        EXPECT_FALSE(client.progress());
    }
}

TEST_F(WicketClientTest, AuthenticateCarriesTheCachedChallengeUnlessGivenOne)
{
    WicketClient client;
    client.authenticate(QStringLiteral("login"), {{QStringLiteral("challenge"), QByteArray("mine")}});
    // The caller's own challenge must be sent before the next calls, so that the three recorded
    // calls have a known order.
    ASSERT_TRUE(spinUntil([&] { return client.authenticated(); }));
    EXPECT_TRUE(calls("RequestChallenge").empty()) << "a challenge of the caller's needs none of the daemon's";

    // Two calls in a row without waiting: the second must share the challenge the first one asked
    // for.
    client.authenticate(QStringLiteral("login"), {});
    client.authenticate(QStringLiteral("login"), {});
    ASSERT_TRUE(spinUntil([&] { return params("Authenticate").size() == 3; }));
    const auto sent = params("Authenticate");
    EXPECT_EQ(sent[0].at("challenge").as_string(), "mine");
    // The caller's "mine" was used for its one call and not cached, so the next calls carry the
    // daemon's first challenge, fetched by a single request.
    EXPECT_EQ(sent[1].at("challenge").as_string(), "challenge-1");
    EXPECT_EQ(sent[2].at("challenge").as_string(), "challenge-1");
    EXPECT_EQ(calls("RequestChallenge").size(), 1u);
}

TEST_F(WicketClientTest, ChangeAuthDataAlwaysCarriesTheHoldersChallenge)
{
    WicketClient client;
    QSignalSpy changed(&client, &WicketClient::authDataChanged);
    // Unlike authenticate(), this call replaces a challenge given by the caller with the holder's
    // own.
    client.changeAuthData(QStringLiteral("password"), {{QStringLiteral("challenge"), QByteArray("mine")}});
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(params("ChangeAuthData").at(0).at("challenge").as_string(), "challenge-1");
    EXPECT_FALSE(client.progress());
}

TEST_F(WicketClientTest, RefusedChangeOfAuthDataDropsTheAuthentication)
{
    startDaemon(R"({"methods": {"ChangeAuthData": {"reply": false}}})");
    WicketClient client;
    authenticate(client);
    QSignalSpy discredit(&client, &WicketClient::discredit);
    // The authentication succeeded before, so the discredit can only come from the refused change.
    client.changeAuthData(QStringLiteral("password"), {});
    ASSERT_TRUE(spinUntil([&] { return discredit.count() == 1; }));
    EXPECT_FALSE(client.authenticated());
}

TEST_F(WicketClientTest, SetLockedNeedsAnAuthenticationAndSendsItsToken)
{
    startDaemon(R"({"token": "t0k3n"})");
    WicketClient client;
    MessageLog log;
    // Without a token the client refuses by itself: the result is false and no call reaches the
    // daemon.
    EXPECT_FALSE(client.setLocked(1));
    EXPECT_TRUE(calls("SetDevlockState").empty());
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("m_authToken is empty, not authenticated request")), 1);

    authenticate(client);
    EXPECT_TRUE(client.setLocked(2));
    const auto sent = calls("SetDevlockState");
    ASSERT_EQ(sent.size(), 1u);
    // The token goes first and the state second, both exactly as given.
    EXPECT_EQ(sent[0].at("args"), (boost::json::array{"t0k3n", 2}));
}

TEST_F(WicketClientTest, LockedStateFromTheDaemonDropsTheAuthentication)
{
    WicketClient client;
    authenticate(client);
    QSignalSpy discredit(&client, &WicketClient::discredit);
    // Sees each of the owner's signals in the same dispatch as the client.
    SignalLog owner;
    QDBusConnection bus = QDBusConnection::systemBus();
    ASSERT_TRUE(
        Wicketd::connectToDevicelockSignal(&owner, bus, Wicketd::StateChangedSignal, SLOT(onStateChanged(int))));

    // State 1 would drop the authentication if it came from the daemon; here it comes from a
    // foreign connection.
    emitForgedStateChanged(1);
    // State 2 comes from the daemon itself but is not the one that drops the authentication. Its
    // arrival at `owner` marks the point at which the client has had both signals.
    control(QStringLiteral("EmitStateChanged"), {2});
    ASSERT_TRUE(spinUntil([&] { return !owner.seen.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(client.authenticated()) << "neither a forged signal nor another state drops it";
    EXPECT_EQ(discredit.count(), 0);

    // The same state as the forged signal, now from the owner of the name, takes effect.
    control(QStringLiteral("EmitStateChanged"), {1});
    ASSERT_TRUE(spinUntil([&] { return discredit.count() == 1; }));
    EXPECT_FALSE(client.authenticated());
}

TEST_F(WicketClientTest, DaemonsDepartureDropsTheAuthenticationAndItsReturnResubscribes)
{
    WicketClient client;
    authenticate(client);
    QSignalSpy discredit(&client, &WicketClient::discredit);

    // Losing the daemon's name must be enough; no call has to fail first.
    control(QStringLiteral("Leave"));
    ASSERT_TRUE(spinUntil([&] { return discredit.count() == 1; }));
    EXPECT_FALSE(client.authenticated());

    // The socket listens only after the name is back: the client waits for it instead of ending.
    control(QStringLiteral("Return"), {300u});
    // The first request came with the authentication above. The second is made by the client on
    // its own once it is connected again.
    ASSERT_TRUE(spinUntil([&] { return calls("RequestChallenge").size() == 2; }));
    authenticate(client);
    // The old challenge was dropped along with the connection, so the new authentication carries
    // the second one.
    EXPECT_EQ(params("Authenticate").back().at("challenge").as_string(), "challenge-2");
}

TEST_F(WicketClientTest, UnlockIfNeededReportsTheDaemonsAnswer)
{
    struct Case {
        const char *config;
        bool success;
    };
    // A normal answer, a reported failure and a call that ends in an error: the signal comes in
    // all three cases, and only the first gives true.
    for (const Case &c :
         {Case{"{}", true}, Case{R"({"outcome": "failure"})", false},
          Case{R"({"methods": {"UnlockIfNeeded": {"error": {"name": "org.example.Error.Busy"}}}})", false}}) {
        SCOPED_TRACE(c.config);
        startDaemon(c.config);
        WicketClient client;
        QSignalSpy finished(&client, &WicketClient::unlockIfNeededFinished);
        client.unlockIfNeeded();
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.at(0).at(0).toBool(), c.success);
    }
}

TEST_F(WicketClientTest, FactorSignalsPassThrough)
{
    WicketClient client;
    QSignalSpy factor(&client, &WicketClient::factorSignal);
    const QVariantMap params{{QStringLiteral("type"), QStringLiteral("option-changed")}};
    control(QStringLiteral("EmitPeerSignal"),
            {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/ru/zyl/AuthService/Settings"))),
             QStringLiteral("ru.zyl.AuthService.Settings"), QStringLiteral("Factor"),
             QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("pelto"))),
                          QVariant::fromValue(QDBusVariant(params))}});
    // The signal needs neither a token nor an earlier call; having created the client is enough to
    // receive it.
    ASSERT_TRUE(spinUntil([&] { return factor.count() == 1; }));
    EXPECT_EQ(factor.at(0).at(0).toString(), QStringLiteral("pelto"));
    // The params must arrive as a plain map again, without the D-Bus variant they travelled in.
    EXPECT_EQ(factor.at(0).at(1).toMap(), params);
}

TEST_F(WicketClientTest, FactorMethodSendsTheTokenAndUnwrapsTheAnswer)
{
    // The scripted answers are used in turn: 42 for the waiting call, then the error for the one
    // with a callback.
    startDaemon(R"({"methods": {"FactorMethod": [{"reply": 42}, {"error": {"name": "org.example.Error.Busy"}}]}})");
    WicketClient client;
    const QVariantMap message{{QStringLiteral("type"), QStringLiteral("get-option")}};
    EXPECT_EQ(client.factorMethodWait(message, QStringLiteral("pelto")), QVariant(42));

    // Starts out valid, so that an invalid value afterwards can only have been put there by the
    // callback.
    QVariant answer(QStringLiteral("not called"));
    bool called = false;
    client.factorMethod(message, QStringLiteral("pelto"), [&](const QVariant &value) {
        answer = value;
        called = true;
    });
    ASSERT_TRUE(spinUntil([&] { return called; }));
    EXPECT_FALSE(answer.isValid());

    const auto sent = calls("FactorMethod");
    ASSERT_EQ(sent.size(), 2u);
    const auto &args = sent[0].at("args").as_array();
    EXPECT_EQ(args.at(0).as_string(), "") << "no token before an authentication";
    EXPECT_EQ(args.at(1).as_string(), "pelto");
    EXPECT_EQ(args.at(2).at("type").as_string(), "get-option");
    EXPECT_EQ(calls("RequestChallenge").size(), 1u) << "a challenge is cached on the way";
}

TEST_F(WicketClientTest, RebuildingTheConnectionKeepsTheCallsInFlightOnTheOldOne)
{
    // The answer comes late, so that the holder rebuilds its connection while the call is in flight.
    startDaemon(R"({"methods": {"FactorMethod": {"reply": 42, "delayMs": 500}}})");
    WicketClient client;
    // The holder is a child object of the client, which lets the test reach the watcher inside it
    // without an accessor.
    auto *holder = client.findChild<AuthChallengeHolder *>();
    ASSERT_NE(holder, nullptr);
    // Counts how often the holder has set up its connection from here on.
    QSignalSpy rebuilt(holder, &AuthChallengeHolder::conected);
    QVariant answer;
    bool called = false;
    // The call goes out on the present connection, and its answer is held back for 500 ms, long
    // enough for the rebuild below.
    client.factorMethod({{QStringLiteral("type"), QStringLiteral("get-option")}}, QStringLiteral("pelto"),
                        [&](const QVariant &value) {
                            answer = value;
                            called = true;
                        });

    // As when the daemon's name changes hands.
    Q_EMIT holder->serviceWatcher.serviceOwnerChanged(Wicketd::ServiceName, daemonAddress, daemonAddress);
    // Checked without a spin: the rebuild happens within the emit, so the answer cannot have been
    // handled yet.
    ASSERT_EQ(rebuilt.count(), 1);
    // The old connection must therefore live on until its pending call is answered, although new
    // calls already use the new one.
    ASSERT_TRUE(spinUntil([&] { return called; }, 10000)) << "the answer was lost with the old connection";
    EXPECT_EQ(answer, QVariant(42));
}
