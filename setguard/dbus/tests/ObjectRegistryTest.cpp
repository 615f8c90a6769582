/*
 * Exercises the bookkeeping of application ids and their bus objects on a private bus: filling the
 * registry at construction, adding, removing and signalling. Expected trouble is reported in two
 * ways, as a warning on standard output or as a thrown error, and the tests capture the output to
 * tell them apart.
 */
#include "dbus/application/ObjectRegistry.h"
#include "core/Error.h"
#include "core/TimedConnection.h"
#include "core/tests/SetguardFixtures.h"

#include "support/PrivateBusTest.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

using namespace Setguard;

namespace {

// Gives the registry the controller it requires. No test here calls an object's methods, so
// changes are dropped and reads are empty.
class NoValues final : public DBus::Application::IController {
public:
    void changeConfiguration(const std::string &, std::optional<uid_t>, Types::Mini::Config) override {}
    Types::Mini::Config getConfiguration(const std::string &, std::optional<uid_t>) override { return {}; }
};

class Registry : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        // The bus is set up before the connection is opened, and TearDown goes the other way
        // round.
        PrivateBusTest::SetUp();
        connection =
            std::make_unique<Core::TimedConnection>(sdbus::createSystemBusConnection(), std::chrono::seconds(1));
    }
    void TearDown() override
    {
        connection.reset();
        PrivateBusTest::TearDown();
    }

    std::unique_ptr<Core::TimedConnection> connection;
    NoValues controller;
    SetguardTest::FixedUsers users{{{"alice", 100001}}};
};

} // namespace

TEST_F(Registry, AtStartAnIdWhoseObjectCannotBeMadeIsSkippedWithAWarning)
{
    // Captured from before the construction, as that is when the warnings are written. Both
    // colliding ids give "a_2eb_2ec", since "." becomes "_2e" and "_" stays; the first one listed
    // gets the path.
    testing::internal::CaptureStdout();
    // "a.b_2ec" escapes as "a.b.c" does.
    DBus::Application::ObjectRegistry registry(*connection, controller, users, {"a.b.c", "a.b_2ec", "../x", "org.d.e"});
    const auto log = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(registry.contains("a.b.c"));
    EXPECT_FALSE(registry.contains("a.b_2ec"));
    EXPECT_FALSE(registry.contains("../x"));
    EXPECT_TRUE(registry.contains("org.d.e"));
    EXPECT_NE(log.find("[W] Not serving application 'a.b_2ec': "), std::string::npos) << log;
    EXPECT_NE(log.find("[W] Not serving application '../x': "), std::string::npos) << log;
}

TEST_F(Registry, RepeatedAddsAndUnknownIdsOnlyWarn)
{
    DBus::Application::ObjectRegistry registry(*connection, controller, users, {"org.a.app"});

    testing::internal::CaptureStdout();
    registry.add("org.a.app");
    registry.remove("org.b.app");
    const auto log = testing::internal::GetCapturedStdout();

    // The whole output is compared, so any further line would fail the test.
    EXPECT_EQ(log, "[W] Attempting to add an already managed application 'org.a.app'\n"
                   "[W] Attempting to remove an unknown application 'org.b.app'\n");
    EXPECT_TRUE(registry.contains("org.a.app"));
    try {
        // Unlike a repeated add or an unknown remove, a signal for an unknown id throws.
        registry.emitConfigurationChanged("org.b.app");
        ADD_FAILURE();
    } catch (const Core::Error &error) {
        EXPECT_EQ(error, Core::Error(Core::ErrorCode::NotConfigurable,
                                     "Try to emit signal for unknown application 'org.b.app'"));
    }
    // Removal must free the object path, or adding the same id again would fail.
    registry.remove("org.a.app");
    EXPECT_FALSE(registry.contains("org.a.app"));
    registry.add("org.a.app");
    EXPECT_TRUE(registry.contains("org.a.app"));
}
