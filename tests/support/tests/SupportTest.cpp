/*
 * Checks the test support helpers against real programs: private D-Bus daemons reached through
 * sdbus-c++ and gdbus, and packages built and queried with the rpm tools. The fixture tests work
 * with a system and a session bus supplied by their base class, while the others create their
 * helper objects locally, which lets one of them check the clean-up at the end of a scope.
 */
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/ScratchRoot.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

namespace fs = std::filesystem;
using namespace TestSupport;

using PrivateBusFixture = PrivateBusTest;

TEST_F(PrivateBusFixture, ObjectExportedOnThePrivateSystemBusAnswersCalls)
{
    // Both sdbus-c++ and gdbus find the system bus through this variable, so the rest of the test
    // depends on it.
    ASSERT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), systemBus().address().c_str());
    ASSERT_NE(systemBus().address(), sessionBus().address());

    auto service = sdbus::createSystemBusConnection("org.example.Echo");
    auto object = sdbus::createObject(*service, "/org/example/Echo");
    object->registerMethod("Echo").onInterface("org.example.Echo").implementedAs([](const std::string &text) {
        return "echo: " + text;
    });
    object->finishRegistration();
    // The service answers from a thread of its own, because the calls below block this one until a
    // reply arrives.
    service->enterEventLoopAsync();

    auto client = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*client, "org.example.Echo", "/org/example/Echo");
    std::string reply;
    proxy->callMethod("Echo").onInterface("org.example.Echo").withArguments("hello").storeResultsTo(reply);
    EXPECT_EQ(reply, "echo: hello");

    // A separate program reaches the same object through the exported address.
    const auto gdbus = Process::run({"gdbus", "call", "--system", "--dest", "org.example.Echo", "--object-path",
                                     "/org/example/Echo", "--method", "org.example.Echo.Echo", "from gdbus"});
    EXPECT_EQ(gdbus.exitCode, 0) << gdbus.err;
    // gdbus prints the reply as a tuple, hence the brackets and the trailing comma around a single
    // string.
    EXPECT_EQ(gdbus.out, "('echo: from gdbus',)\n");
    service->leaveEventLoop();
}

TEST_F(PrivateBusFixture, SessionBusIsSeparateFromTheSystemBus)
{
    auto service = sdbus::createSessionBusConnection("org.example.OnlySession");
    auto client = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*client, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // Starts as true, so the expectation fails unless a reply really stores false.
    bool hasOwner = true;
    proxy->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments("org.example.OnlySession").storeResultsTo(hasOwner);
    EXPECT_FALSE(hasOwner);
}

TEST(PrivateBus, SocketCanBePlacedWhereTheCodeExpectsIt)
{
    TempDir root;
    const fs::path socket = root / "run/user/1000/dbus/user_bus_socket";
    PrivateBus bus("user", socket);
    EXPECT_TRUE(fs::is_socket(socket));
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    // The bus assigns the unique name during the connection handshake, so a non-empty one shows
    // that a daemon answered on this socket.
    EXPECT_FALSE(connection->getUniqueName().empty());
}

TEST(ScratchRoot, PointsPkmRootFsAtItselfAndRestoresIt)
{
    // This pointer is compared with null and never read through, because changing the environment
    // may invalidate the old string. The last check therefore covers whether the variable is set,
    // not its value.
    const char *before = std::getenv("PKM_ROOT_FS");
    std::string inside;
    fs::path path;
    {
        ScratchRoot root;
        inside = std::getenv("PKM_ROOT_FS");
        path = root.path();
        EXPECT_EQ(root("/etc/pkm/pkm.conf"), root.path() / "etc/pkm/pkm.conf");
        root.write("etc/pkm/pkm.conf", "[pkm]\n");
        EXPECT_EQ(root.read("etc/pkm/pkm.conf"), "[pkm]\n");
    }
    EXPECT_EQ(inside, path.string());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(std::getenv("PKM_ROOT_FS") == nullptr, before == nullptr);
}

TEST(RpmBuilder, BuildsARealPackageFromASpecText)
{
    RpmBuilder builder;
    builder.addSource("hello.sh", "#!/bin/sh\necho hello\n", fs::perms(0755));
    const fs::path rpm = builder.build(R"(Name: hello-fixture
Version: 1.2
Release: 3
Summary: Fixture
License: MIT
BuildArch: noarch
Source0: hello.sh

%description
Fixture package.

%install
install -D -m 0755 %{SOURCE0} %{buildroot}/usr/bin/hello-fixture

%files
/usr/bin/hello-fixture
)");
    ASSERT_TRUE(fs::exists(rpm));
    // The doubled backslash hands rpm a literal \n, which its query format turns into the line
    // end.
    const auto query = Process::run({"rpm", "-qp", "--qf", "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}\\n", rpm.string()});
    EXPECT_EQ(query.out, "hello-fixture 1.2-3 noarch\n") << query.err;
    const auto files = Process::run({"rpm", "-qlp", rpm.string()});
    EXPECT_EQ(files.out, "/usr/bin/hello-fixture\n");
}

TEST(RpmBuilder, ReportsRpmbuildOutputOnFailure)
{
    RpmBuilder builder;
    try {
        builder.build("Name: broken\n");
        // FAIL() is reached when build() returns instead of throwing; it records the failure and
        // leaves the test.
        FAIL() << "a spec without version built";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("rpmbuild failed"), std::string::npos);
    }
}
