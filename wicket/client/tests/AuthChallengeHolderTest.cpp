/*
 * Tests how the holder keeps its daemon connection and cached challenge while the daemon refuses,
 * leaves and returns. Each fixture case steers the daemon with a config or control messages, then
 * compares what the holder returns or signals with the calls the daemon recorded. The death test
 * instead expects the process to end when there is no socket to connect to.
 */
#include "support/qt/SpinUntil.h"
#include "tests/TestHelpers.h"
#include "tests/WicketWorld.h"

#include <auth-connection.h>

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace WicketTest;

namespace {

const QString Name = QStringLiteral("holder_test");
constexpr int ShortRetryMs = 50;

class AuthChallengeHolderTest : public WicketdFixture {
protected:
    // Lists who sent each recorded request, in order. A rebuilt connection shows up as a new peer,
    // which tells a request made after the reconnect from an earlier one.
    std::vector<std::string> challengeSenders() const
    {
        std::vector<std::string> senders;
        for (const auto &call : calls("RequestChallenge"))
            senders.emplace_back(call.at("sender").as_string());
        return senders;
    }
};

} // namespace

TEST_F(AuthChallengeHolderTest, GetAsksOnceAndKeepsTheChallenge)
{
    AuthChallengeHolder holder(nullptr, Name);
    EXPECT_EQ(holder.get(), QByteArray("challenge-1"));
    EXPECT_EQ(holder.get(), QByteArray("challenge-1"));
    EXPECT_EQ(calls("RequestChallenge").size(), 1u);
}

TEST_F(AuthChallengeHolderTest, RefusedChallengeIsAskedForAgainOnEveryGet)
{
    startDaemon(R"({"methods": {"RequestChallenge": {"error": {"name": "org.freedesktop.DBus.Error.AccessDenied",
                                                               "message": "no challenge"}}}})");
    AuthChallengeHolder holder(nullptr, Name);
    MessageLog log;
    EXPECT_TRUE(holder.get().isEmpty());
    // An empty answer is not cached, so two gets make two calls and two warnings.
    EXPECT_TRUE(holder.get().isEmpty());
    EXPECT_EQ(calls("RequestChallenge").size(), 2u);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("request failed: \"no challenge\"")), 2);
}

TEST_F(AuthChallengeHolderTest, DaemonsReturnFetchesAChallengeOnlyWhenOneWasCached)
{
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        // A new daemon for each round restarts the challenge numbers and the call record; the
        // second round expects 0 calls although the first made 2.
        startDaemon();
        AuthChallengeHolder holder(nullptr, Name);
        if (cached) {
            ASSERT_EQ(holder.get(), QByteArray("challenge-1"));
        }
        QSignalSpy disconnected(&holder, &AuthChallengeHolder::disconnected);
        QSignalSpy conected(&holder, &AuthChallengeHolder::conected);

        control(QStringLiteral("Leave"));
        // The loss must have reached the holder before the daemon returns, or the checks below
        // would not see the time in between.
        ASSERT_TRUE(spinUntil([&] { return disconnected.count() == 1; }));
        EXPECT_EQ(holder.challenge, cached ? QByteArray("challenge-1") : QByteArray());
        if (cached) {
            EXPECT_EQ(holder.get(), QByteArray("challenge-1")) << "the cached challenge outlives the daemon";
        }

        control(QStringLiteral("Return"), {0u});
        ASSERT_TRUE(spinUntil([&] { return conected.count() == 1; }));
        if (cached) {
            // Checked before the next get, so the request from peer:2 was made by the holder
            // itself while reconnecting. The get that follows returns the cached challenge-2, and
            // the total stays at 2.
            EXPECT_EQ(challengeSenders(), (std::vector<std::string>{"peer:1", "peer:2"}));
            EXPECT_EQ(holder.get(), QByteArray("challenge-2"));
        } else {
            EXPECT_TRUE(challengeSenders().empty());
        }
        EXPECT_EQ(calls("RequestChallenge").size(), cached ? 2u : 0u);
        EXPECT_TRUE(holder.connection->peer.isConnected());
    }
}

TEST_F(AuthChallengeHolderTest, SocketThatListensLateIsRetriedUntilItAnswers)
{
    // A 50 ms retry interval in place of the default keeps the wait short.
    AuthChallengeHolder holder(nullptr, Name, ShortRetryMs);
    ASSERT_FALSE(holder.get().isEmpty());
    QSignalSpy conected(&holder, &AuthChallengeHolder::conected);
    control(QStringLiteral("Leave"));
    ASSERT_TRUE(spinUntil([&] { return !holder.connection->peer.isConnected(); }));

    control(QStringLiteral("Return"), {300u});
    ASSERT_TRUE(spinUntil([&] { return conected.count() == 1; }));
    EXPECT_TRUE(holder.connection->peer.isConnected());
    EXPECT_EQ(holder.challenge, QByteArray("challenge-2"));
    // Attempts that fail on the way are not announced, only the one that succeeds.
    EXPECT_EQ(conected.count(), 1);
}

TEST_F(AuthChallengeHolderTest, HoldersOwnTheirConnectionsByName)
{
    auto first = std::make_unique<AuthChallengeHolder>(nullptr, QStringLiteral("holder_one"));
    AuthChallengeHolder second(nullptr, QStringLiteral("holder_two"));
    first.reset();
    // Constructing a QDBusConnection from a name only looks it up; a name that is no longer
    // registered gives a disconnected object.
    EXPECT_FALSE(QDBusConnection(QStringLiteral("holder_one")).isConnected());
    EXPECT_TRUE(QDBusConnection(QStringLiteral("holder_two")).isConnected());
    EXPECT_EQ(second.get(), QByteArray("challenge-1"));
}

TEST(AuthChallengeHolderDeathTest, EndsTheProcessWhenTheSocketIsMissing)
{
    // This style runs the test binary anew for the child process, so the child does not inherit a
    // fork of a process with running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const auto refused = prepareWorld(); !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    // This is a plain TEST without the fixture, so no daemon has been started to provide the
    // socket.
    EXPECT_EXIT(AuthChallengeHolder(nullptr, Name), testing::ExitedWithCode(1),
                "Cannot connect to \"unix:path=/var/run/wicketd/wicketd.socket\"");
}
