/*
 * Checks how SubstitutorNotifier turns two boolean properties of the substitutor service into
 * notifications, and how it replaces those of an earlier run. A test sets the properties,
 * constructs the notifier and reads the server's calls. With the server present the check is
 * complete when the constructor returns, so most tests read the calls without waiting; only the
 * one where the server appears late has to wait.
 */
#include "SubstitutorNotifier.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <gtest/gtest.h>

namespace {

using SysheraldTest::hint;
using SysheraldTest::NotifierTest;

class SubstitutorNotifierTest : public NotifierTest {
protected:
    // Both arguments are pasted into the configuration as raw JSON, so a test can also give a
    // property a string or a number.
    void substitutor(const std::string &osTainted, const std::string &containerInvalid)
    {
        service = source("ru.talvoros.substitutor",
                         R"([{"path": "/ru/talvoros/substitutor1", "interface": "ru.talvoros.substitutor1",
                              "properties": {"OsTainted": )" +
                             osTainted + R"(, "CurrentContainerInvalid": )" + containerInvalid + "}}]");
    }

    std::unique_ptr<TestSupport::StandIn> service;
};

TEST_F(SubstitutorNotifierTest, ASubstitutedSystemIsShownOnceAndARestartReplacesTheNotification)
{
    substitutor("true", "false");
    {
        // The server is present already: the check runs before the notifier's constructor returns.
        SubstitutorNotifier notifier;
        const auto notifies = calls("Notify");
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(hint(notifies[0], "category"), "x-talvor.substitutor.substitution_active");
        EXPECT_EQ(hint(notifies[0], "x-tuvo-user-removable"), false);
        // hint() returns a JSON null for a hint that was not sent, so comparing with nullptr
        // checks its absence.
        EXPECT_EQ(hint(notifies[0], "transient"), nullptr);
        EXPECT_EQ(notifies[0].at("args").as_array().at(2), "icon-lock-warning");
        EXPECT_EQ(notifies[0].at("args").as_array().at(4), "The system runs substituted");
    }
    // The first notifier is gone but its notification, id 1, was left on the server. The new one
    // closes that id and publishes its own, hence one close and two Notify calls in all.
    SubstitutorNotifier restarted;
    const auto closes = calls("CloseNotification");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 1);
    // Two notifiers each ask once for each of the two categories.
    EXPECT_EQ(calls("GetNotificationsByCategory").size(), 4u);
    EXPECT_EQ(calls("Notify").size(), 2u);
}

TEST_F(SubstitutorNotifierTest, BothPropertiesTrueGiveTwoNotificationsTheSubstitutionFirst)
{
    substitutor("true", "true");
    SubstitutorNotifier notifier;
    const auto notifies = calls("Notify");
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(hint(notifies[0], "category"), "x-talvor.substitutor.substitution_active");
    EXPECT_EQ(hint(notifies[1], "category"), "x-talvor.substitutor.substitution_container_invalid");
    EXPECT_EQ(notifies[1].at("args").as_array().at(3), "Container invalid");
    EXPECT_EQ(hint(notifies[1], "x-tuvo-user-removable"), nullptr);
}

TEST_F(SubstitutorNotifierTest, AValueOfAnotherTypeOrAMissingServiceShowsNothing)
{
    // A JSON string and an integer, neither of them a boolean; they must not be read as true.
    substitutor(R"("true")", "1");
    SubstitutorNotifier notifier;
    service.reset();
    SubstitutorNotifier withoutService;
    // Two questions from each notifier show that both checks ran, so the missing Notify calls are
    // not due to a check that never started.
    EXPECT_EQ(calls("GetNotificationsByCategory").size(), 4u);
    EXPECT_TRUE(calls("Notify").empty());
}

TEST_F(SubstitutorNotifierTest, TheCheckWaitsForBothNamesOfTheServer)
{
    substitutor("true", "false");
    // The server has to be gone before the notifier is built, or the check would run in the
    // constructor.
    server.reset();
    SubstitutorNotifier notifier;
    server = std::make_unique<TestSupport::StandIn>("notifications-standin", sessionAddress(),
                                                    "org.freedesktop.Notifications", R"({"ownStandardName": true})");
    const auto notifies = waitForCalls("Notify", 1);
    EXPECT_EQ(notifies.size(), 1u);
}

} // namespace
