#include "LocationStatus.h"
#include "ProgramBuses.h"
#include "TimedStatus.h"

#include <support/StandIn.h>
#include <support/qt/CapturedWarnings.h>
#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using TestSupport::StandIn;

void callControl(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                 const QString &method, const QVariant &argument)
{
    auto call = QDBusMessage::createMethodCall(service, path, interface, method);
    call << argument;
    const QDBusMessage reply = QDBusConnection(bus).call(call);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

class TimedStatusTest : public ::testing::Test {
protected:
    void startTimed(const std::string &config)
    {
        timed = std::make_unique<StandIn>("timed-standin", ProgramBuses::get().system(), "ru.zyl.Timed", config);
    }
    void announce(bool present)
    {
        callControl(QDBusConnection::systemBus(), "ru.zyl.Timed", "/ru/zyl/Timed", "ru.zyl.Timed.StandIn.Control",
                    "sendAlarmPresentChanged", present);
    }

    std::unique_ptr<StandIn> timed;
};

TEST_F(TimedStatusTest, TakesTheDaemonsAnswerThenFollowsOnlyRealChanges)
{
    startTimed(R"({"methods": {"get_alarm_present": {"reply": true}}})");
    TimedStatus status;
    // The spy can be attached after construction because the daemon's answer is delivered by the
    // event loop, which first runs in spinUntil().
    QSignalSpy changed(&status, &TimedStatus::alarmPresentChanged);
    ASSERT_TRUE(spinUntil([&] { return changed.size() == 1; }));
    EXPECT_TRUE(status.alarmPresent());
    // The flag is already true, so this signal must pass without a notification. The count of 2
    // below is made of false to true from the answer and true to false from the second
    // announcement; a repeated true would make it 3.
    announce(true);
    announce(false);
    ASSERT_TRUE(spinUntil([&] { return !status.alarmPresent(); }));
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(TimedStatusTest, AnErrorAnswerIsLoggedAndChangesNothing)
{
    startTimed(
        R"({"methods": {"get_alarm_present": {"error": {"name": "org.example.Error.Busy", "message": "busy"}}}})");
    // Capturing starts before the object exists, so the warning about its first question cannot be
    // missed.
    TestSupport::CapturedWarnings warnings;
    TimedStatus status;
    QSignalSpy changed(&status, &TimedStatus::alarmPresentChanged);
    ASSERT_TRUE(spinUntil([&] { return !warnings.matching("get_alarm_present() failed:").isEmpty(); }));
    EXPECT_TRUE(warnings.matching("get_alarm_present() failed:").first().contains("busy"));
    EXPECT_EQ(changed.size(), 0);
    EXPECT_FALSE(status.alarmPresent());
}

/// Position providers of the location framework, each a stand-in under a name of its own with a
/// provider file in the framework's folder (inside this process's overlay).
class LocationStatusTest : public ::testing::Test {
protected:
    static inline const std::filesystem::path Providers = "/usr/share/geoclue-providers";

    void SetUp() override
    {
        if (!ProgramBuses::get().overlayRefusal().empty())
            GTEST_SKIP() << "no overlay on /usr/share: " << ProgramBuses::get().overlayRefusal();
        std::filesystem::remove_all(Providers);
        std::filesystem::create_directories(Providers);
    }
    void TearDown() override { std::filesystem::remove_all(Providers); }

    static std::string name(const std::string &id) { return "org.freedesktop.Geoclue.Providers." + id; }
    static std::string path(const std::string &id) { return "/org/freedesktop/Geoclue/Providers/" + id; }

    /// Starts the provider answering `status`; `withFile` gives it a provider file.
    StandIn &start(const std::string &id, int status, bool withFile = true)
    {
        if (withFile) {
            std::ofstream(Providers / (id + ".provider"))
                << "[Geoclue Provider]\nName=" << id << "\nService=" << name(id) << "\nPath=" << path(id) << "\n";
        }
        // For example, start("One", 3) gives the name org.freedesktop.Geoclue.Providers.One, the
        // path /org/freedesktop/Geoclue/Providers/One and a GetStatus method that replies 3.
        const std::string config = R"({"name": ")" + name(id) + R"(", "path": ")" + path(id) +
                                   R"(", "methods": {"GetStatus": {"reply": )" + std::to_string(status) + "}}}";
        providers[id] =
            std::make_unique<StandIn>("geoclue-provider-standin", ProgramBuses::get().session(), name(id), config);
        return *providers[id];
    }
    void announce(const std::string &id, int status)
    {
        callControl(QDBusConnection::sessionBus(), QString::fromStdString(name(id)), QString::fromStdString(path(id)),
                    "ru.zyl.Geoclue.StandIn.Control", "sendStatusChanged", status);
    }
    /// Every message the provider sent before now has reached this process's event queue.
    void settle(const std::string &id)
    {
        // The bus keeps the order of messages from one sender, so the reply to this ping comes
        // after whatever the provider sent earlier. Handling the pending events then runs the
        // slots for those messages.
        const auto ping =
            QDBusMessage::createMethodCall(QString::fromStdString(name(id)), "/", "org.freedesktop.DBus.Peer", "Ping");
        QDBusConnection::sessionBus().call(ping);
        QCoreApplication::processEvents();
    }

    std::map<std::string, std::unique_ptr<StandIn>> providers;
};

// Follows two providers down through all four states: 3 and 3 give Fix, 2 and 3 give PartialFix, 2
// alone gives Acquiring, and no provider gives Off.
TEST_F(LocationStatusTest, CombinesProvidersAndDropsOneThatLeavesTheBus)
{
    start("One", 3);
    start("Two", 3);
    LocationStatus status;
    QStringList order;
    for (auto signal :
         {&LocationStatus::stateChanged, &LocationStatus::enabledChanged, &LocationStatus::connectedChanged}) {
        QObject::connect(&status, signal, [&order, signal] {
            order.append(signal == &LocationStatus::stateChanged     ? "state"
                         : signal == &LocationStatus::enabledChanged ? "enabled"
                                                                     : "connected");
        });
    }
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Fix; }));
    // One answer is enough for a fix: the other one is taken in too before the change is counted,
    // however late it comes.
    for (const std::string id : {"One", "Two"}) {
        // The request must have reached the provider before settle() pings it, or the ping could
        // come back ahead of the status answer.
        providers[id]->waitForRecords(1);
        settle(id);
    }
    EXPECT_TRUE(status.enabled());
    EXPECT_TRUE(status.connected());
    // Forgets the signals of the way up from Off, so that the list holds just those of the next
    // step.
    order.clear();

    announce("One", 2);
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::PartialFix; }));
    // The list proves two things: stateChanged comes before connectedChanged, and enabledChanged
    // stays silent, as both Fix and PartialFix count as enabled.
    EXPECT_EQ(order, QStringList({"state", "connected"}));
    EXPECT_FALSE(status.connected());

    // Two's entry came from its answer only; it still goes with Two.
    providers["Two"]->stop();
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Acquiring; }));
    providers["One"]->stop();
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Off; }));
    EXPECT_FALSE(status.enabled());
}

TEST_F(LocationStatusTest, AnUnavailableProviderDoesNotCountAndAnyProvidersSignalDoes)
{
    StandIn &unavailable = start("Idle", 1);
    LocationStatus status;
    QSignalSpy changed(&status, &LocationStatus::stateChanged);
    // No state change can be awaited here, so the test waits for the question and its answer
    // instead. Without this the checks below would pass before the answer had been looked at.
    unavailable.waitForRecords(1);
    settle("Idle");
    EXPECT_EQ(status.state(), LocationStatus::Off);
    EXPECT_EQ(changed.size(), 0);

    // Started after the status object and without a provider file, so its signal is what brings it
    // in. Idle still stands at 1 and does not pull the result down from Fix to PartialFix.
    start("Unlisted", 1, false);
    announce("Unlisted", 3);
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Fix; }));
    providers["Unlisted"]->stop();
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Off; }));
}

TEST_F(LocationStatusTest, AProviderThatIsNotRunningIsNotAsked)
{
    // Written by hand because start() would also run the provider; here the file names a service
    // that nobody owns on the bus.
    std::ofstream(Providers / "Absent.provider")
        << "[Geoclue Provider]\nService=" << name("Absent") << "\nPath=" << path("Absent") << "\n";
    StandIn &running = start("Running", 2);
    LocationStatus status;
    ASSERT_TRUE(spinUntil([&] { return status.state() == LocationStatus::Acquiring; }));
    // One record means that the running provider was asked once, however many provider files there
    // are.
    EXPECT_EQ(running.records().size(), 1u);
}

} // namespace
