/*
 * Tests the push codec in both directions: the requests it builds and the server messages it
 * decodes. Requests are compared byte for byte and also read back by protoc against the schema, so
 * the codec is not judged by its own decoder. Incoming frames are written by hand with small
 * wire-format helpers or built by the codec's server-side methods, then fed to a codec whose
 * signals are recorded as text lines. Further tests cover version selection, the log output, and
 * how buffered bytes behave across chunks, resets and clearing.
 */
#include "network/Protocol.h"
#include "support/Process.h"
#include "tests/PushTestSupport.h"

#include <QMap>
#include <QSet>
#include <functional>
#include <gmock/gmock.h>

using PushTest::LogCapture;
using Talvor::PushNotifications::Push;
using testing::ElementsAre;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces that group bytes in
// the expected bodies do no harm.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

/// A length-delimited field (values below 128 bytes long, as in these tests).
QByteArray field(int number, const QByteArray &content)
{
    // The tag byte is the field number shifted by three, with wire type 2 in the low bits, so
    // numbers up to 15 fit: field(1, "app") gives 0a 03 61 70 70. The parentheses make the length
    // join the content as a byte; without them the two chars would be added as integers.
    return char(number << 3 | 2) + (char(content.size()) + content);
}

// Wire type 0 leaves the low three bits clear, so varintField(2, 9) gives 10 09. The value must
// stay below 128, as a set top bit would announce another byte. The one-byte QByteArray makes the
// plus append instead of add.
QByteArray varintField(int number, quint8 value)
{
    return QByteArray(1, char(number << 3)) + char(value);
}

// Puts a one-byte length in front, so the body must be shorter than 128 bytes: the body 0a 00
// becomes 02 0a 00.
QByteArray frame(const QByteArray &body)
{
    return char(body.size()) + body;
}

/// The body of a frame whose length prefix is one byte.
QByteArray body(const QByteArray &frame)
{
    return frame.mid(1);
}

// Pipes the body through protoc and returns its text form. The length prefix has to be removed
// first, since it belongs to the framing and not to the message. A failing protoc is reported with
// its error output, yet the text is still returned, so the caller's comparison runs too.
std::string decodeDeviceMessage(const QByteArray &body)
{
    TestSupport::Process::Options options;
    options.input = body.toStdString();
    const auto result = TestSupport::Process::run(
        {PUSH_PROTOC, "--decode=protocol.DeviceMessage", "-I", PUSH_PROTO_DIR, "push.proto"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

/// Every signal of a codec, written down as one line each in the order they came.
class SignalLog {
public:
    // The lambdas hold this and the connections have no context object, so they last as long as
    // the codec. The log must therefore stay alive and in place while the codec can still emit.
    explicit SignalLog(Protocol &protocol)
    {
        QObject::connect(&protocol, &Protocol::connectResult,
                         [this](const QString &id, Protocol::DeviceStatus status, uint version) {
                             add(QStringLiteral("connect %1 %2 %3").arg(id).arg(int(status)).arg(version));
                         });
        QObject::connect(&protocol, &Protocol::registrationResult,
                         [this](const QString &app, const QString &registration, Protocol::RegistrationStatus status) {
                             add(QStringLiteral("registration %1 %2 %3").arg(app, registration).arg(int(status)));
                         });
        QObject::connect(&protocol, &Protocol::push,
                         [this](const QString &app, const QString &registration, const QString &id, const Push &push) {
                             // The nine strings fill %1 to %9 in one call; the category number
                             // then takes the remaining marker, %10. An absent text field shows as
                             // nothing between its bars, so a push without any reads [|||||].
                             add(QStringLiteral("push %1 %2 %3 [%4|%5|%6|%7|%8|%9] %10")
                                     .arg(app, registration, id, push.data, push.title, push.message, push.action,
                                          push.image, push.sound)
                                     .arg(push.categoryId));
                         });
        QObject::connect(&protocol, &Protocol::pong, [this] { add(QStringLiteral("pong")); });
        QObject::connect(&protocol, &Protocol::activationResult, [this](const QString &id, bool activated) {
            add(QStringLiteral("activation %1 %2").arg(id, activated ? QStringLiteral("yes") : QStringLiteral("no")));
        });
        QObject::connect(&protocol, &Protocol::frameTooLarge,
                         [this](quint64 length) { add(QStringLiteral("too large %1").arg(length)); });
    }

    // Hands over the lines and leaves the log empty, so each call returns only what came since the
    // previous one.
    std::vector<std::string> take() { return std::exchange(m_lines, {}); }

private:
    void add(const QString &line) { m_lines.push_back(line.toStdString()); }

    std::vector<std::string> m_lines;
};

// A whole frame of five bytes: length 4, then field 4 holding two bytes, in which field 1 is 1.
// Tests cut it after two or three bytes to get a partial frame.
const QByteArray pongFrame = hex("0422020801");

} // namespace

TEST(ProtocolRequests, MatchTheServersBytesAndDecodeAsTheSchemaSays)
{
    Protocol protocol;
    // Each build function runs only when the loop reaches its case. All cases share one codec, so
    // a version set in one stays in force for those after it; every connect case therefore sets
    // its own version first.
    const struct {
        const char *name;
        std::function<QByteArray()> build;
        const char *body;
        const char *text;
    } cases[] = {
        {"ping", [&] { return protocol.createPingMessage(); }, "22020801", "ping {\n  ping: true\n}\n"},
        {"forwarded push", [&] { return protocol.createConfirmationMessage(QStringLiteral("abc"), true); },
         "1a050a03616263", "confirmation {\n  push_id: \"abc\"\n}\n"},
        {"push not forwarded", [&] { return protocol.createConfirmationMessage(QStringLiteral("abc"), false); },
         "1a070a036162631001", "confirmation {\n  push_id: \"abc\"\n  status: APP_NOT_EXIST\n}\n"},
        {"connect under version 2",
         [&] {
             // Under version 2 the token is passed but must not be sent: the expected body ends
             // after the supported versions, with no _meta member.
             protocol.setVersion(2);
             return protocol.createConnectionMessage(QStringLiteral("abc"), QStringLiteral("secret"));
         },
         "0a0b0a036162631002 1a020203",
         "connect_device {\n  device_id: \"abc\"\n  minimumSupportedVersion: 2\n  supported_versions: 2\n"
         "  supported_versions: 3\n}\n"},
        {"connect under version 3",
         [&] {
             // Version 3 appends field 6, tag 32, with the token inside: 03 is its length and 0a
             // 01 74 is the string "t".
             protocol.setVersion(3);
             return protocol.createConnectionMessage(QStringLiteral("abc"), QStringLiteral("t"));
         },
         "0a0b0a036162631002 1a020203 32030a0174",
         "connect_device {\n  device_id: \"abc\"\n  minimumSupportedVersion: 2\n  supported_versions: 2\n"
         "  supported_versions: 3\n}\n_meta {\n  access_token: \"t\"\n}\n"},
        {"connect under version 3 without a token",
         [&] {
             // A null token still produces the _meta member, only with length 0, hence the closing
             // 32 00.
             protocol.setVersion(3);
             return protocol.createConnectionMessage(QStringLiteral("abc"), QString());
         },
         "0a0b0a036162631002 1a020203 3200",
         "connect_device {\n  device_id: \"abc\"\n  minimumSupportedVersion: 2\n  supported_versions: 2\n"
         "  supported_versions: 3\n}\n_meta {\n}\n"},
        {"registration without an id",
         [&] { return protocol.createRegistrationMessage(QStringLiteral("abc"), QString()); }, "12050a03616263",
         "registration {\n  application_id: \"abc\"\n}\n"},
        {"registration with an id",
         [&] { return protocol.createRegistrationMessage(QStringLiteral("abc"), QStringLiteral("r1")); },
         "12090a03616263120272 31", "registration {\n  application_id: \"abc\"\n  registration_id: \"r1\"\n}\n"},
        {"activation of nothing", [&] { return protocol.createActivationMessage({}); }, "2a00",
         "activate_registrations_request {\n}\n"},
        {"activation skips empty ids",
         [&] {
             // The empty id leaves no trace in the body, not even an empty registration_ids entry.
             return protocol.createActivationMessage({QStringLiteral("abc"), QString()});
         },
         "2a050a03616263", "activate_registrations_request {\n  registration_ids: \"abc\"\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray built = c.build();
        EXPECT_EQ(built, frame(hex(c.body))) << built.toHex(' ').toStdString();
        EXPECT_EQ(decodeDeviceMessage(body(built)), c.text);
    }
    // Written out as a full frame, 02 for the length and 2a 00 for the body, so the prefix is also
    // checked without the test's own frame helper.
    EXPECT_EQ(protocol.createActivationMessage({}), hex("022a00"));
}

// ElementsAre demands exactly these lines in this order, so an additional line that gave away the
// token would fail the test. A new codec starts at version 3, the version under which the token
// goes into the message.
TEST(ProtocolRequests, LogWhatTheyBuildWithoutTheToken)
{
    LogCapture log;
    Protocol protocol;
    protocol.createConnectionMessage(QStringLiteral("device"), QStringLiteral("secret-token"));
    protocol.createRegistrationMessage(QStringLiteral("app"), QString());
    protocol.createConfirmationMessage(QStringLiteral("p1"), false);
    protocol.createActivationMessage({QStringLiteral("r1")});

    EXPECT_THAT(log.lines(),
                ElementsAre("push.network.protocol: Creating protocol connection message",
                            "push.network.protocol: Creating registration message for application: \"app\" "
                            "registrationId: empty",
                            "push.network.protocol: Creating confirmation message for pushId: \"p1\" (push was not "
                            "forwarded)",
                            "push.network.protocol: Creating activation message",
                            "push.network.protocol: Activating: \"r1\""));
}

// Versions 2 and 3 are accepted, and a new codec starts at 3. Token authorization is available at
// 3 and not at 2.
TEST(ProtocolVersions, OnlySupportedVersionsComeIntoForceAndResetReturnsToTheHighest)
{
    Protocol protocol;
    EXPECT_EQ(protocol.currentVersion(), 3u);
    EXPECT_TRUE(protocol.isFeatureSupported(Protocol::Feature::TokenAuthorization));

    // A refused version, above or below the range, returns false and leaves the current one in
    // force.
    EXPECT_FALSE(protocol.setVersion(4));
    EXPECT_FALSE(protocol.setVersion(1));
    EXPECT_EQ(protocol.currentVersion(), 3u);

    EXPECT_TRUE(protocol.selectVersion(Protocol::VersionChoice::Lowest));
    EXPECT_EQ(protocol.currentVersion(), 2u);
    EXPECT_FALSE(protocol.isFeatureSupported(Protocol::Feature::TokenAuthorization));

    protocol.reset();
    EXPECT_EQ(protocol.currentVersion(), 3u);
    // Moves down to 2 first, so that choosing the highest version has a visible effect.
    protocol.setVersion(2);
    EXPECT_TRUE(protocol.selectVersion(Protocol::VersionChoice::Highest));
    EXPECT_EQ(protocol.currentVersion(), 3u);
}

TEST(ProtocolDecoding, ServerMessagesBecomeTheirSignals)
{
    // Each entry has an id in field 1 and a status in field 2. The first leaves its status out,
    // which reads as 0. Statuses 0, 1, 2 and the unknown 9 come out as activated, 3 and 4 as not.
    const QByteArray entry =
        field(1, field(1, "s0")) + field(1, field(1, "s1") + varintField(2, 1)) +
        field(1, field(1, "s2") + varintField(2, 2)) + field(1, field(1, "s3") + varintField(2, 3)) +
        field(1, field(1, "s4") + varintField(2, 4)) + field(1, field(1, "s9") + varintField(2, 9));
    // Fields 8 and 10 are left out here; a separate case adds them and expects the same signal
    // line.
    const QByteArray fullPush = field(1, "app") + field(2, "d") + field(3, "t") + field(4, "m") + field(5, "a") +
                                field(6, "i") + field(7, "s") + varintField(9, 7) + field(11, "p1") + field(12, "r1");
    // Plays the server: its response methods return complete frames, so those cases need no
    // frame() call.
    Protocol protocol;
    // An absent id leaves two spaces in a row in the expected line, as in "connect  0 0". An
    // activation response ends with one more signal that has an empty id and is activated, even
    // when there are no entries. The encoder's activation entries come back ordered by id, so "a"
    // precedes "b" although "b" was given first.
    const struct {
        const char *name;
        QByteArray frame;
        // The trailing underscore avoids Qt's signals macro.
        std::vector<std::string> signals_;
    } cases[] = {
        {"connect response, fields absent", frame(hex("0a00")), {"connect  0 0"}},
        {"connect response, version chosen", frame(hex("0a021803")), {"connect  0 3"}},
        {"connect response with an unknown status",
         frame(field(1, field(1, "dev") + varintField(2, 9))),
         {"connect dev 9 0"}},
        {"device status then push: the last member wins",
         frame(hex("0a00") + field(3, field(1, "app"))),
         {"push app   [|||||] 0"}},
        {"push with every field", frame(field(3, fullPush)), {"push app r1 p1 [d|t|m|a|i|s] 7"}},
        {"push with priority and field 8: both ignored",
         frame(field(3, fullPush + varintField(10, 5) + varintField(8, 1))),
         {"push app r1 p1 [d|t|m|a|i|s] 7"}},
        {"pong whose flag is false", frame(hex("2200")), {"pong"}},
        {"activation response",
         frame(field(5, entry)),
         {"activation s0 yes", "activation s1 yes", "activation s2 yes", "activation s3 no", "activation s4 no",
          "activation s9 yes", "activation  yes"}},
        {"activation response without entries", frame(hex("2a00")), {"activation  yes"}},
        {"connection refused, from the server encoder",
         protocol.createConnectionResponse(QStringLiteral("dev"), Protocol::DeviceStatus::SERVER_BUSY, 0),
         {"connect dev 1 0"}},
        {"status the enumeration does not name, from the server encoder",
         protocol.createConnectionResponse(QStringLiteral("dev"), Protocol::DeviceStatus(9), 3),
         {"connect dev 9 3"}},
        {"registration, from the server encoder",
         protocol.createRegistrationResponse(QStringLiteral("app"), QStringLiteral("r1")),
         {"registration app r1 0"}},
        {"refused registration, from the server encoder",
         protocol.createRegistrationResponse(QStringLiteral("app"), QStringLiteral("r1"),
                                             Protocol::RegistrationStatus::PROJECT_INACTIVE),
         {"registration app r1 5"}},
        {"push, from the server encoder",
         protocol.createPushMessage(QStringLiteral("app"), QStringLiteral("r1"), QStringLiteral("p1"),
                                    QStringLiteral("{\"ключ\": 1}")),
         {"push app r1 p1 [{\"ключ\": 1}|||||] 0"}},
        {"pong, from the server encoder", protocol.createPongMessage(), {"pong"}},
        {"activation, from the server encoder",
         protocol.createActivationResponse({{QStringLiteral("b"), false}, {QStringLiteral("a"), true}}),
         {"activation a yes", "activation b no", "activation  yes"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new codec for each case keeps buffered bytes and version from carrying over.
        Protocol decoder;
        SignalLog signalLog(decoder);
        decoder.processData(c.frame);
        EXPECT_EQ(signalLog.take(), c.signals_);
    }
}

// Feeds chunks one at a time and checks the signals after each, so a frame reported too early
// fails just as one reported too late.
TEST(ProtocolDecoding, CutsTheStreamIntoFramesWhereverTheChunksEnd)
{
    Protocol encoder;
    // The 180 characters take 183 bytes with tag and two-byte length, the three short strings 5, 5
    // and 4, and the enclosing push field 3 more: 200 in all. That is above 127, so the frame
    // prefix needs two bytes and can itself be split between chunks.
    const QByteArray bigPush = encoder.createPushMessage(QStringLiteral("app"), QStringLiteral("reg"),
                                                         QStringLiteral("p1"), QString(180, QLatin1Char('x')));
    ASSERT_EQ(bigPush.size(), 202) << "a 200-byte body behind a two-byte prefix";
    const std::string bigPushSignal = "push app reg p1 [" + std::string(180, 'x') + "|||||] 0";
    const QByteArray registration = encoder.createRegistrationResponse(QStringLiteral("ab"), QStringLiteral("cd"));
    // The prefix carries seven bits per byte, lowest first. Three bytes of zero bits and a final 1
    // give 1 shifted by 21, which is 2097152. The bytes behind it must vanish with the buffer, or
    // they would spoil the next pong.
    const QByteArray tooLarge = hex("80808001") + "some bytes";
    // The byte ff cannot occur in UTF-8, so the title is not a valid string. The frame length is
    // still right, which lets decoding resume at the next frame.
    const QByteArray badTitle = frame(field(3, field(3, hex("ff"))));

    // In the field-boundary case the first chunk holds 0a 00, two of the four promised body bytes.
    // They would already parse as a connect response, so silence shows that the length is what
    // counts; once 22 00 arrives, the later member wins and only the pong is signalled. A prefix
    // with five continuing bytes yields no usable length and is reported as 0.
    const struct {
        const char *name;
        std::vector<QByteArray> chunks;
        // Needs one entry per chunk, because the loop indexes it by the chunk number.
        std::vector<std::vector<std::string>> signalsAfterEach;
        // Both flags are compared for equality with the log, so a case that leaves them out also
        // asserts that the warning is absent.
        bool warnsUnknown = false;
        bool warnsUndecodable = false;
    } cases[] = {
        {"a push split inside its prefix, then inside its body",
         {bigPush.left(1), bigPush.mid(1, 100), bigPush.mid(101)},
         {{}, {}, {bigPushSignal}}},
        {"two frames in one chunk", {pongFrame + registration}, {{"pong", "registration ab cd 0"}}},
        {"an empty chunk changes nothing", {pongFrame.left(2), QByteArray(), pongFrame.mid(2)}, {{}, {}, {"pong"}}},
        {"a body cut at a field boundary waits for the rest", {hex("040a00"), hex("2200")}, {{}, {"pong"}}},
        {"a frame of length 0 warns and consumes one byte", {hex("00") + pongFrame}, {{"pong"}}, true},
        {"an undecodable push is dropped and the pong after it still arrives",
         {badTitle + pongFrame},
         {{"pong"}},
         false,
         true},
        {"a 2 MiB prefix is reported and empties the buffer", {tooLarge, pongFrame}, {{"too large 2097152"}, {"pong"}}},
        {"a prefix that does not end within five bytes is reported", {hex("808080808001")}, {{"too large 0"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Protocol protocol;
        SignalLog signalLog(protocol);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            protocol.processData(c.chunks[i]);
            EXPECT_EQ(signalLog.take(), c.signalsAfterEach[i]) << "after chunk " << i;
        }
        EXPECT_EQ(log.contains(QStringLiteral("warning: push.network.protocol: Unknown server message")),
                  c.warnsUnknown);
        EXPECT_EQ(log.contains(QStringLiteral("warning: push.network.protocol: Dropping a server message")),
                  c.warnsUndecodable);
    }
}

// A handler may reset the codec while processData is still running. The first pong does so, which
// discards the second pong and the two bytes of the third from the same chunk.
TEST(ProtocolDecoding, HandlerThatResetsTheCodecEndsTheDecodingOfTheChunk)
{
    Protocol protocol;
    SignalLog signalLog(protocol);
    // Connected after the log, so the pong is written down before the reset runs.
    QObject::connect(&protocol, &Protocol::pong, &protocol, [&protocol] { protocol.reset(); });

    protocol.processData(pongFrame + pongFrame + pongFrame.left(2));
    EXPECT_THAT(signalLog.take(), ElementsAre("pong"));

    // Had the two leftover bytes survived, they would be taken as the start of this frame and no
    // clean pong would follow.
    protocol.processData(pongFrame);
    EXPECT_THAT(signalLog.take(), ElementsAre("pong"));
}

// Unlike reset(), which returns to version 3, clearBuffer() drops only the buffered bytes.
TEST(ProtocolDecoding, ClearingTheBufferDropsAPartialFrameButKeepsTheVersion)
{
    Protocol protocol;
    SignalLog signalLog(protocol);
    protocol.setVersion(2);
    // Three of the five bytes leave a frame pending. Only if they are dropped does the next chunk
    // start at a length prefix and decode as one pong.
    protocol.processData(pongFrame.left(3));
    protocol.clearBuffer();
    protocol.processData(pongFrame);

    EXPECT_THAT(signalLog.take(), ElementsAre("pong"));
    EXPECT_EQ(protocol.currentVersion(), 2u);
}
