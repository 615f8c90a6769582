#include "LocalSocketServer.h"
#include "MemoryClient.h"
#include "TCPSocketServer.h"

#include <QLocalSocket>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

namespace {

struct FramingCase {
    const char *name;
    QList<QByteArray> reads;
    QList<QByteArray> messages;
};

class TransportFraming : public testing::Test {
protected:
    TransportFraming()
    {
        server.addClient(&client);
        QObject::connect(&server, &ITransportServer::commandReceived,
                         [this](ITransportClient *, const QByteArray &message) { messages.append(message); });
    }

    TCPSocketServer server{0};
    MemoryClient client;
    QList<QByteArray> messages;
};

class TransportFramingOfReads : public TransportFraming, public testing::WithParamInterface<FramingCase> {};

TEST_P(TransportFramingOfReads, DeliversEachWholeMessageOnce)
{
    for (const QByteArray &read : GetParam().reads)
        client.feed(read);
    EXPECT_EQ(messages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TransportFramingOfReads,
    testing::Values(FramingCase{"BackToBack", {R"({"a":1}{"b":2})"}, {R"({"a":1})", R"({"b":2})"}},
                    FramingCase{"NewlineEnded", {"{\"a\":1}\n{\"b\":2}\n"}, {R"({"a":1})", R"({"b":2})"}},
                    FramingCase{"CarriageReturns", {"{\"a\":1}\r\n{\"b\":2}\r\n"}, {"{\"a\":1}\r", "{\"b\":2}\r"}},
                    FramingCase{"SplitOverTwoReads", {R"({"cmd":"ac)", "tion\"}\n"}, {R"({"cmd":"action"})"}},
                    FramingCase{"SplitInsideAString", {R"({"s":"a\)", R"("b"})"}, {R"({"s":"a\"b"})"}},
                    FramingCase{"WholeThenIncomplete", {"{\"a\":1}\n{\"b\":"}, {R"({"a":1})"}},
                    FramingCase{"BracesInsideAString", {"{\"s\":\"x}{y\"}\n"}, {R"({"s":"x}{y"})"}},
                    FramingCase{"EscapedQuoteBeforeBraces", {"{\"s\":\"q\\\"}{\"}\n"}, {R"({"s":"q\"}{"})"}},
                    FramingCase{"MalformedLineBeforeAMessage", {"{\"a\":\n{\"b\":2}\n"}, {R"({"b":2})"}},
                    FramingCase{"MultiLineMessageThenAnother", {"{\"a\":\n1}\n", "{\"b\":2}\n"}, {R"({"b":2})"}},
                    FramingCase{"NotAnObject", {"[1,2]\n5\n"}, {"[1,2]"}},
                    FramingCase{"NestedObjects", {R"({"a":{"b":{}}})"}, {R"({"a":{"b":{}}})"}}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST_F(TransportFraming, ClosesAConnectionWhoseMessageNeverEnds)
{
    client.feed("{\"s\":\"" + QByteArray(ITransportServer::MaxPendingBytes, 'x'));
    EXPECT_FALSE(client.open);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(TransportFraming, KeepsEachConnectionsPendingBytesApart)
{
    MemoryClient other;
    server.addClient(&other);
    client.feed(R"({"a":)");
    other.feed("{\"b\":2}\n");
    client.feed("1}\n");
    EXPECT_EQ(messages, (QList<QByteArray>{R"({"b":2})", R"({"a":1})"}));
}

} // namespace

TEST(LocalSocketServer, ReplacesAStaleSocketFileAndFramesWhatDriversSend)
{
    const TestSupport::TempDir dir("vexil-local");
    const QString name = QString::fromStdString(dir.write("socket", "stale").string());
    LocalSocketServer server(name);
    QList<QByteArray> messages;
    QObject::connect(&server, &ITransportServer::commandReceived,
                     [&](ITransportClient *, const QByteArray &message) { messages.append(message); });
    server.start();

    QLocalSocket driver;
    driver.connectToServer(name);
    ASSERT_TRUE(driver.waitForConnected(5000)) << driver.errorString().toStdString();
    driver.write(R"({"appConnect":{"appName":"demo"}})");
    driver.flush();
    EXPECT_TRUE(spinUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QList<QByteArray>{R"({"appConnect":{"appName":"demo"}})"});
}
