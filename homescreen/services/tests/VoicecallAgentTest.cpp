#include "VoicecallAgent.h"
#include "RuntimeBuses.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class VoicecallAgentTest : public RuntimeBusTest {
protected:
    // Left to each test instead of a common setup, because one of them needs the agent to exist
    // before the daemon.
    void startDaemon()
    {
        daemon = std::make_unique<TestSupport::StandIn>("bluez-voicecall-standin", systemAddress(), "org.bluez");
    }

    /// Calls without blocking the loop that serves the agent; the reply.
    static QDBusMessage call(QDBusConnection bus, const QDBusMessage &message)
    {
        QDBusPendingCall pending = bus.asyncCall(message);
        spinUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    /// The stand-in plays a hands-free device that asks the registered agent for this.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                           QStringLiteral("ru.zyl.Talvor.StandIn.VoiceCallControl"), method);
        message.setArguments(arguments);
        return call(QDBusConnection::systemBus(), message);
    }

    std::vector<std::string> registrations() const
    {
        std::vector<std::string> paths;
        for (const auto &record : daemon->records()) {
            if (record.at("member") == "RegisterAgent")
                paths.emplace_back(record.at("args").as_array().at(0).as_string());
        }
        return paths;
    }

    std::unique_ptr<TestSupport::StandIn> daemon;
};

TEST_F(VoicecallAgentTest, DaemonsDialRequestsBecomeDialNumberAndOthersAreRefused)
{
    startDaemon();
    VoicecallAgent agent;
    QSignalSpy dialled(&agent, &VoicecallAgent::dialNumber);
    ASSERT_TRUE(spinUntil([&] { return registrations().size() == 1; }));
    EXPECT_EQ(registrations().at(0), "/com/vinta/Voicecall");

    const QDBusMessage reply = control(QStringLiteral("dial"), {QStringLiteral("+123")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(dialled.size(), 1);
    EXPECT_EQ(dialled.at(0).at(0).toString(), QStringLiteral("+123"));
    EXPECT_EQ(control(QStringLiteral("release")).type(), QDBusMessage::ReplyMessage);

    // Any other client of the system bus.
    QDBusConnection other = QDBusConnection::connectToBus(QString::fromStdString(systemAddress()), "voicecall-other");
    QDBusMessage dial = QDBusMessage::createMethodCall(
        QDBusConnection::systemBus().baseService(), QStringLiteral("/com/vinta/Voicecall"),
        QStringLiteral("org.bluez.VoiceCallAgent"), QStringLiteral("Dial"));
    const QDBusMessage refused = call(other, dial << QStringLiteral("+999"));
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    // The refused call must not have emitted anything: the count is still the one from the
    // daemon's request.
    EXPECT_EQ(dialled.size(), 1);
    QDBusConnection::disconnectFromBus("voicecall-other");

    // The QML side may always dial.
    agent.Dial(QStringLiteral("+456"));
    EXPECT_EQ(dialled.size(), 2);
}

TEST_F(VoicecallAgentTest, RegistersAgainWhenTheDaemonComesUpAndOnlyOneAgentPerProcess)
{
    VoicecallAgent agent;
    startDaemon();
    ASSERT_TRUE(spinUntil([&] { return registrations().size() == 1; }));
    daemon.reset();
    startDaemon();
    ASSERT_TRUE(spinUntil([&] { return registrations().size() == 1; }));

    QSignalSpy dialled(&agent, &VoicecallAgent::dialNumber);
    EXPECT_EQ(control(QStringLiteral("dial"), {QStringLiteral("+1")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(dialled.size(), 1);

    // The path is taken: the second agent stays inert.
    VoicecallAgent second;
    QSignalSpy secondDialled(&second, &VoicecallAgent::dialNumber);
    daemon.reset();
    startDaemon();
    // With two agents alive a single registration is expected, and the dial below must reach the
    // first agent, taking its count from one to two.
    ASSERT_TRUE(spinUntil([&] { return registrations().size() == 1; }));
    control(QStringLiteral("dial"), {QStringLiteral("+2")});
    EXPECT_EQ(dialled.size(), 2);
    EXPECT_EQ(secondDialled.size(), 0);
}

} // namespace
