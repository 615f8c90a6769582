#include "tests/PeltoWorld.h"

#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <libwicketd/wicketplugininterface.h>
#include <wicket-client.h>

#include <QSignalSpy>

#include <boost/json/serialize.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace PeltoTest;

std::vector<std::string> argsOf(const boost::json::object &call)
{
    std::vector<std::string> args;
    for (const auto &arg : call.at("args").as_array())
        args.emplace_back(arg.as_string());
    return args;
}

class ClientFlow : public PeltoFixture {
protected:
    // Starts the method with the client answering as configured and has it connect for alice.
    void connectClient(const std::string &config)
    {
        Client client;
        client.config = config;
        installClient(client);
        startMethod();
    }
    // Takes an index from 0, while waitForService takes a count from 1. A finish without a result
    // code would read as 0, the value of Success, so the tests compare with other codes.
    int resultOf(int finishIndex)
    {
        return waitForService("finish", finishIndex + 1).value(1).toMap().value("result-code").toInt();
    }
};

TEST_F(ClientFlow, PasswordReachesTheClientOnceItsSocketAppears)
{
    connectClient("{}");
    method->authenticate(Alice, {{"password", "pw"}});
    waitForService("succeed");
    const auto calls = clientCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].at("member").as_string(), "checkPassword");
    // A password call carries the user name first; the certificate call further down carries the
    // certificate first, then the user name and the PIN.
    EXPECT_EQ(argsOf(calls[0]), (std::vector<std::string>{"alice", "pw"}));
    // Nothing was reported while the client was starting.
    EXPECT_EQ(LibWicketd::CallRecorder::names(), QStringList({"succeed"}));
    EXPECT_TRUE(logged("pelto client socket appeared"));

    method->authenticate(Alice, {{"cert", "CERT"}, {"pin", "1234"}});
    waitForService("succeed", 2);
    EXPECT_EQ(argsOf(clientCalls().at(1)), (std::vector<std::string>{"CERT", "alice", "1234"}));
}

TEST_F(ClientFlow, MapsTheClientsAnswerWords)
{
    // The codes are values of SettingsPelto::ResultCode, such as 6 for UserLocked. The unknown
    // word "whatever" must give 11, the same AuthFailed as "failed".
    const struct {
        const char *word;
        int code;
    } words[] = {{"lock", 6},    {"remove", 7},       {"nousb", 9},        {"connerr", 10},
                 {"failed", 11}, {"firstcererr", 12}, {"errauthtype", 14}, {"whatever", 11}};
    std::string replies;
    // The client uses up its replies in order, one per call, so the words must be tried in the
    // order of the table.
    for (const auto &w : words)
        replies += std::string(replies.empty() ? "" : ",") + R"({"reply": ")" + w.word + R"("})";
    // A reply that is not one string is a failed call.
    connectClient(R"({"methods": {"checkPassword": [)" + replies + R"(, {"reply": 42}]}})");
    int index = 0;
    for (const auto &w : words) {
        SCOPED_TRACE(w.word);
        method->authenticate(Alice, {{"password", "pw"}});
        EXPECT_EQ(resultOf(index++), w.code);
    }
    method->authenticate(Alice, {{"password", "pw"}});
    // After eight words index is 8, so this waits for the ninth finish. Code 5 is
    // CannotCommunicateClient, and request type 2 still asks for a password or PIN because the
    // client remains connected.
    EXPECT_EQ(waitForService("finish", index + 1).value(1).toMap(),
              (QVariantMap{{"input-request-type", 2}, {"result-code", 5}}));
    EXPECT_EQ(countOf("succeed"), 0);
}

TEST_F(ClientFlow, DropsTheAnswerOfAnEarlierAttempt)
{
    connectClient(R"({"methods": {"checkPassword": [{"reply": "success", "delayMs": 1000}, {"reply": "failed"}]}})");
    method->authenticate(Alice, {{"password", "old"}});
    // The first call must have reached the client before the reset, or there would be no late
    // answer to drop.
    ASSERT_TRUE(spinUntil([&] { return clientCalls().size() == 1; }));
    method->reset();
    method->authenticate(Alice, {{"password", "new"}});
    EXPECT_EQ(resultOf(0), 11);
    // The late "success" needs about a second. Without this wait the count below would be taken
    // before the answer could do any harm.
    ASSERT_TRUE(spinUntil([] { return logged("Dropping the answer of an earlier attempt"); }));
    EXPECT_EQ(countOf("succeed"), 0);
}

TEST_F(ClientFlow, TakesOnlyASocketOfTheUser)
{
    Client client;
    // This client runs but never opens a socket, which leaves the path free for the test to bind
    // its own.
    client.exec = "sleep 30";
    installClient(client);
    startMethod();
    method->authenticate(Alice, {{"password", "pw"}});
    ASSERT_TRUE(spinUntil([] { return logged("onChildStateChanged Client has started"); }));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Bob is not the user who is logging in, so the method must refuse the socket and go on
    // waiting without reporting anything.
    ASSERT_EQ(::chown(SocketPath.c_str(), Bob, Bob), 0);
    ::close(fd);
    ASSERT_TRUE(spinUntil([] { return logged("Wrong socket owner"); }));
    EXPECT_TRUE(LibWicketd::CallRecorder::calls().isEmpty());

    // Given to alice, the socket is taken; nobody serves it, so the attempt cannot connect.
    ASSERT_EQ(::chown(SocketPath.c_str(), Alice, Alice), 0);
    // The listener is already closed and only its socket file is left, so connecting fails. Type 1
    // is Connecting and code 4 CannotConnectClient.
    EXPECT_EQ(waitForService("finish").value(1).toMap(), (QVariantMap{{"input-request-type", 1}, {"result-code", 4}}));
    EXPECT_TRUE(logged("Cannot connect to the Pelto client socket"));
}

TEST_F(ClientFlow, PublishesTheClientsCertificates)
{
    connectClient(R"({"certs": ["first", "second"]})");
    // Not connected yet: an empty list now, the call once connected.
    EXPECT_EQ(method->getOption(0, "certs"), QVariant(QStringList()));
    // Without a password or certificate the attempt only connects the client and then asks for
    // input, which is the type 2 with code 0 expected below.
    method->authenticate(Alice, {});
    const QVariantList published = waitForService("optionChanged");
    // The list belongs to the method and not to alice, hence user 0, the one under which
    // SettingsPelto reads it.
    EXPECT_EQ(published, (QVariantList{0U, "certs", QStringList({"first", "second"}), true}));
    EXPECT_EQ(argumentsOf("inputRequested").value(0).toMap(),
              (QVariantMap{{"input-request-type", 2}, {"result-code", 0}}));

    // Once connected, a read starts a new call and answers with the marker "." meanwhile. The next
    // read comes before the event loop can deliver the client's answer and gets an empty list.
    EXPECT_EQ(method->getOption(0, "certs"), QVariant(QStringList({"."})));
    EXPECT_EQ(method->getOption(0, "certs"), QVariant(QStringList()));
    waitForService("optionChanged", 2);
}

// The method as the daemon hosts it: the daemon's stand-in loads the built plug-in in its own
// process, which reports the device's encrypted storage open only as its configuration says.
TEST_F(ClientFlow, HostedMethodPassesTheLoginOnTheClientsAnswer)
{
    installClient();
    TestSupport::TempDir plugins{"pelto-plugins"};
    fs::create_symlink(PELTO_PLUGIN, plugins / "libpelto.so");
    TestSupport::StandIn daemon("wicketd-standin", WicketTest::systemBusAddress(), "ru.zyl.AuthService",
                                R"({"deviceActive": true, "plugins": ")" + plugins.path().string() + R"("})");

    WicketClient client;
    QSignalSpy discredited(&client, &WicketClient::discredit);
    client.authenticate(QStringLiteral("login"), {{QStringLiteral("uid"), Alice}, {QStringLiteral("password"), "pw"}});
    // Waiting for either outcome lets a refused login fail at once and not by running out of time;
    // the next check tells the two apart.
    ASSERT_TRUE(spinUntil([&] { return client.authenticated() || !discredited.isEmpty(); })) << daemon.log();
    EXPECT_TRUE(client.authenticated()) << daemon.log();
    const auto calls = clientCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(argsOf(calls[0]), (std::vector<std::string>{"alice", "pw"}));
}

} // namespace
