#include "controller/Notifier.h"

#include "foundation/tests/ExpectError.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"

#include <functional>
#include <gtest/gtest.h>

using namespace Core::PKM;
using namespace TestSupport;

namespace {

constexpr const char *NotifiedId = "org.example.app";

const Common::Error ArchitectureError(Common::ErrorCode::BadPackageArchitecture, "armv7hl is not aarch64");
// The number 4 is cast straight to an ErrorCode, and the table expects the reason "Internal" for
// it, while ArchitectureError keeps its own name as the reason.
const Common::Error UnlistedError(Common::make_error_code(static_cast<Common::ErrorCode>(4)), "odd");

struct Notification {
    std::function<void(const Notifier &)> send;
    std::string member;
    boost::json::array args;
};

const std::vector<Notification> Notifications{
    {[](const Notifier &n) { n.notifyInstallSuccess(NotifiedId); }, "NotifyInstallSuccess", {NotifiedId}},
    {[](const Notifier &n) { n.notifyUpgradeSuccess(NotifiedId); }, "NotifyUpgradeSuccess", {NotifiedId}},
    {[](const Notifier &n) { n.notifyPrepareUpgradeSuccess(NotifiedId); }, "NotifyPrepareUpgradeSuccess", {NotifiedId}},
    {[](const Notifier &n) { n.notifyInstallFailure(NotifiedId, ArchitectureError); },
     "NotifyInstallFailure",
     {NotifiedId, "BadPackageArchitecture"}},
    {[](const Notifier &n) { n.notifyUpgradeFailure(NotifiedId, UnlistedError); }, "NotifyUpgradeFailure", {NotifiedId, "Internal"}},
    {[](const Notifier &n) { n.notifyPrepareUpgradeFailure(NotifiedId, ArchitectureError); },
     "NotifyPrepareUpgradeFailure",
     {NotifiedId, "BadPackageArchitecture"}},
};

class NotifierTest : public PrivateBusTest {
protected:
    Notifier sessionNotifier()
    {
        // The address is captured by value, and each call opens a connection of its own. The
        // temporary connection lives until the end of the statement, so it outlasts the call made
        // on it.
        return Notifier([address = sessionBus().address()](const BusCall &call) {
            call(*sdbus::createSessionBusConnectionWithAddress(address));
        });
    }
};

} // namespace

TEST_F(NotifierTest, SendsEachNotificationWithTheIdAndTheReasonOfAFailureButNotItsMessage)
{
    StandIn service("pkm-notifier-standin", sessionBus().address(), "ru.zyl.PKM.Notifier");
    const Notifier notifier = sessionNotifier();

    const std::string log = capturedOutput([&] {
        for (const auto &notification : Notifications)
            notification.send(notifier);
    });

    EXPECT_EQ(log, "");
    const auto records = service.waitForRecords(Notifications.size());
    // A different count must end the test here, because the loop uses the positions of records to
    // index Notifications.
    ASSERT_EQ(records.size(), Notifications.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].at("member").as_string(), Notifications[i].member);
        EXPECT_EQ(records[i].at("args"), Notifications[i].args) << Notifications[i].member;
    }
}

TEST_F(NotifierTest, LogsTwoLinesAndReturnsWhenTheNotifierOrTheSessionIsMissing)
{
    // Nothing registers the service in this test, so the bus itself answers that the name is
    // unknown.
    const Notifier withoutService = sessionNotifier();
    const Notifier withoutSession([](const BusCall &) {
        throw Common::Error(Common::ErrorCode::Internal, "Couldn't create session bus connection");
    });
    const std::vector<std::pair<const Notifier *, std::string>> notifiers{
        {&withoutService, "[E] [org.freedesktop.DBus.Error.ServiceUnknown]"},
        {&withoutSession, "[E] Couldn't create session bus connection\n"},
    };
    for (const auto &[notifier, cause] : notifiers) {
        for (const auto &notification : Notifications) {
            // Cuts the leading "Notify": "NotifyInstallSuccess" gives the logged type
            // "InstallSuccess".
            const std::string type = notification.member.substr(std::string("Notify").size());
            const std::string log = capturedOutput([&] { notification.send(*notifier); });
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test; the bus may add its own text after the error name.
            EXPECT_EQ(log.rfind(cause, 0), 0u) << log;
            EXPECT_NE(log.find("\n[E] Couldn't show a notification with type '" + type + "'\n"), std::string::npos)
                << log;
            // Together with the two checks above, a count of two leaves room for the cause and the
            // type line and nothing else.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        }
    }
}
