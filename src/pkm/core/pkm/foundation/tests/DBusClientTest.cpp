#include "foundation/DBusClient.h"

#include "foundation/tests/ExpectError.h"

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/xattr.h>

using namespace TestSupport;
using Common::DBusClient;
using Common::ErrorCode;
namespace fs = std::filesystem;

namespace {

constexpr const char *IdentifyName = "ru.zyl.am";

class DBusClientTest : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> startIdentify(const std::string &address, const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("appidentify-standin", address, IdentifyName, config);
    }

    // A file the identification service can be made to name, carrying the attribute when given.
    fs::path executable(const std::string &name, const std::optional<std::string> &applicationId)
    {
        const fs::path path = files.write(name, "#!/bin/sh\n", fs::perms(0755));
        if (applicationId) {
            EXPECT_EQ(::setxattr(path.c_str(), "security.appid", applicationId->data(), applicationId->size(), 0), 0);
        }
        return path;
    }

    // Both values are pasted into the JSON unescaped, so neither may hold a quote or a backslash.
    static std::string identity(const std::string &busName, const fs::path &executable)
    {
        return R"({"identities": [{"busName": ")" + busName + R"(", "executablePath": ")" + executable.string() +
               R"("}]})";
    }

    TempDir files;
};

} // namespace

TEST_F(DBusClientTest, IdentifiesTheProgramThatOwnsABusNameByItsExecutablesApplicationId)
{
    // A real program run from a copy of its executable that carries the application id.
    const fs::path program = files / "store-daemon";
    fs::copy_file(StandIn::programPath("usermanager-standin"), program);
    const std::string applicationId = "ru.zyl.store";
    ASSERT_EQ(::setxattr(program.c_str(), "security.appid", applicationId.data(), applicationId.size(), 0), 0);
    Process running({program.string(), "--address", systemBus().address()}, {}, (files / "program.log").string(),
                    (files / "program.log").string());
    // The new process needs a moment to claim its name, and until then there is no owner to
    // identify.
    ASSERT_TRUE(waitForNameOwner(systemBus().address(), "org.kestraneos.usermanager"));
    auto identify = startIdentify(systemBus().address());

    const auto client = DBusClient::fromBusName("org.kestraneos.usermanager", DBusClient::SystemBus);

    EXPECT_EQ(client.busName(), "org.kestraneos.usermanager");
    EXPECT_EQ(client.executablePath(), program.string());
    EXPECT_FALSE(client.identityDetail().empty());
    EXPECT_EQ(client.applicationId(), applicationId);
    EXPECT_EQ(client.connectionName(), "ru.zyl.store.PKM.Connection");
    EXPECT_EQ(identify->waitForRecords(1).front().at("args"), boost::json::array{"org.kestraneos.usermanager"});
}

TEST_F(DBusClientTest, TwoBusNamesOfOneProgramAreTheSameClient)
{
    // Each connection gets its own unique name from the bus, though one process holds both.
    const auto first = sdbus::createSystemBusConnection();
    const auto second = sdbus::createSystemBusConnection();
    // This test program's own executable carries no application id; the service is told to name one that does.
    const fs::path program = executable("app", "org.example.app");
    auto identify =
        startIdentify(systemBus().address(), R"({"identities": [{"runningExecutable": ")" +
                                                 fs::read_symlink("/proc/self/exe").string() +
                                                 R"(", "executablePath": ")" + program.string() + R"("}]})");

    const auto a = DBusClient::fromBusName(first->getUniqueName(), DBusClient::SystemBus);
    const auto b = DBusClient::fromBusName(second->getUniqueName(), DBusClient::SystemBus);
    EXPECT_NE(a.busName(), b.busName());
    EXPECT_EQ(a, b);
    // Equality leaves out the bus name but takes in the identity detail and the executable path,
    // so changing either one alone makes the clients differ.
    EXPECT_FALSE(a == DBusClient(a.busName(), a.executablePath(), "another detail", a.applicationId()));
    EXPECT_FALSE(a == DBusClient(a.busName(), "/usr/bin/other", a.identityDetail(), a.applicationId()));
}

TEST_F(DBusClientTest, EmptyApplicationIdGivesTheBareConnectionSuffix)
{
    const auto connection = sdbus::createSessionBusConnection();
    // A process running as root asks on the current user's session bus, here the one the environment names.
    auto identify = startIdentify(sessionBus().address(), identity(connection->getUniqueName(), executable("app", "")));

    const auto client = DBusClient::fromBusName(connection->getUniqueName(), DBusClient::SessionBus);
    // An attribute that is present but empty is a valid id, unlike a missing one, which is an
    // error. With nothing before the suffix, the connection name starts with a dot.
    EXPECT_EQ(client.applicationId(), "");
    EXPECT_EQ(client.connectionName(), ".PKM.Connection");
}

TEST_F(DBusClientTest, CallerWithoutIdentityIsAnError)
{
    const auto connection = sdbus::createSystemBusConnection();
    const std::string busName = connection->getUniqueName();
    // No identification service is on the bus yet, so the call fails although the name itself has
    // an owner.
    expectError([&] { DBusClient::fromBusName(busName, DBusClient::SystemBus); }, ErrorCode::Internal,
                "Couldn't identify the client: " + busName);

    // Now the service runs, but it has no identity for the name asked for; the caller sees the
    // same error.
    auto identify = startIdentify(systemBus().address());
    expectError([&] { DBusClient::fromBusName(":1.9999", DBusClient::SystemBus); }, ErrorCode::Internal,
                "Couldn't identify the client: :1.9999");

    identify.reset();
    const fs::path plain = executable("plain", std::nullopt);
    identify = startIdentify(systemBus().address(), identity(busName, plain));
    // Here the identity is found and only the attribute is missing, hence Filesystem and not
    // Internal.
    expectError([&] { DBusClient::fromBusName(busName, DBusClient::SystemBus); }, ErrorCode::Filesystem,
                "Couldn't retrieve size of security.appid extended attribute: " + plain.string());
}
