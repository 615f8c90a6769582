#include "usermanager/UserManagerService.h"
#include "support/BusNames.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/StandIn.h"

#include <csignal>
#include <gtest/gtest.h>
#include <org.kestraneos.usermanager_proxy.h>

using namespace TestSupport;
using Platform::UserManagerService;

namespace {

// These tests call methods only.
class UserManagerGlue : public org::kestraneos::usermanager_proxy {
protected:
    using usermanager_proxy::usermanager_proxy;

private:
    void onUserAdded(const sdbus::Struct<std::string, std::string, uint32_t> &) override {}
};

using UserManagerClient = GeneratedProxy<UserManagerGlue>;

class UserManagerStandIn : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> start(const std::string &config)
    {
        return std::make_unique<StandIn>("usermanager-standin", systemBus().address(), UserManagerService::BusName,
                                         config);
    }
};

} // namespace

TEST_F(UserManagerStandIn, AnswersTheConfiguredCurrentUserAndRecordsTheCaller)
{
    const struct {
        std::string config;
        std::uint32_t expected;
    } cases[] = {
        {"{}", UserManagerService::DefaultCurrentUser},
        {R"({"methods": {"currentUser": {"reply": 1000}}})", 1000},
        {R"({"methods": {"currentUser": {"reply": 4294967295}}})", 4294967295u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        auto standIn = start(c.config);
        auto connection = sdbus::createSystemBusConnection();
        UserManagerClient client(*connection, UserManagerService::BusName, UserManagerService::ObjectPath);

        EXPECT_EQ(client.currentUser(), c.expected);

        const boost::json::object expected{{"interface", "org.kestraneos.usermanager"},
                                           {"member", "currentUser"},
                                           {"sender", connection->getUniqueName()},
                                           {"args", boost::json::array()}};
        EXPECT_EQ(standIn->waitForRecords(1), std::vector{expected});
        EXPECT_EQ(standIn->stop(), 0) << standIn->log();
    }
}

TEST_F(UserManagerStandIn, ScriptedErrorReachesTheCaller)
{
    auto standIn = start(R"({"methods": {"currentUser": {"error": {"name": "org.kestraneos.Error.NoSession",
                                                                   "message": "nobody logged in"}}}})");
    auto connection = sdbus::createSystemBusConnection();
    UserManagerClient client(*connection, UserManagerService::BusName, UserManagerService::ObjectPath);
    try {
        client.currentUser();
        FAIL() << "the scripted error did not arrive";
    } catch (const sdbus::Error &e) {
        EXPECT_EQ(e.getName(), "org.kestraneos.Error.NoSession");
        EXPECT_EQ(e.getMessage(), "nobody logged in");
    }
}

TEST_F(UserManagerStandIn, ServesTheBusChosenOnTheCommandLineAndExitsCleanlyOnSigterm)
{
    const auto program = StandIn::programPath("usermanager-standin").string();
    const struct {
        std::vector<std::string> args;
        PrivateBus *served;
        PrivateBus *other;
    } cases[] = {
        {{program}, &systemBus(), &sessionBus()},
        {{program, "--session"}, &sessionBus(), &systemBus()},
        {{program, "--session", "--system"}, &systemBus(), &sessionBus()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size());
        Process standIn(c.args);
        EXPECT_TRUE(waitForNameOwner(c.served->address(), UserManagerService::BusName));
        EXPECT_FALSE(waitForNameOwner(c.other->address(), UserManagerService::BusName, std::chrono::milliseconds(0)));
        EXPECT_EQ(standIn.stop(SIGTERM), 0);
    }
}

TEST_F(UserManagerStandIn, RefusesToStartOnABadCommandLineOrConfiguration)
{
    TempDir dir;
    const auto program = StandIn::programPath("usermanager-standin").string();
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{program, "--bogus"}, 2, "unexpected argument '--bogus'"},
        {{program, "--config", dir.write("a.json", R"({"recrod": "x"})").string()},
         1,
         "unknown configuration key 'recrod'"},
        {{program, "--config", dir.write("b.json", R"({"methods": {"currentUsr": {}}})").string()},
         1,
         "unknown method 'currentUsr'"},
        {{program, "--config", dir.write("c.json", R"({"methods": {"currentUser": {"reply": -1}}})").string()},
         1,
         "methods.currentUser: 'reply' must be an unsigned 32-bit number"},
        {{program, "--config", dir.write("d.json", R"({"users": [{"name": "a"}]})").string()},
         1,
         "users: 'id' must be an unsigned 32-bit number"},
        {{program, "--config", dir.write("e.json", R"({"users": [{"name": "a", "id": 1, "home": "/"}]})").string()},
         1,
         "users: unknown key 'home'"},
        {{program, "--config", (dir / "missing.json").string()}, 1, "couldn't read configuration file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto result = Process::run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}
