/*
 * Sends commands to a running bridge over a client connection and compares the replies with
 * literal expectations: commands the bridge answers by itself, recovery from broken input, the
 * device time, and files pushed and pulled. Each test opens one connection and sends its requests
 * over it in order, so a later row of a table may depend on what an earlier one left behind. No
 * driver announces itself here, so a command that the bridge does not take itself ends in the
 * unknown-app reply.
 */
#include "BridgeWorld.h"
#include "GenericBridgePlatform.h"

#include <QRegularExpression>
#include <ctime>
#include <optional>
#include <support/ScopedEnv.h>
#include <support/TempDir.h>

namespace {

using namespace Replies;

using BridgeCommands = BridgeWorld;

TEST_F(BridgeCommands, AnswersEachCommandOfTheTableInCompactJson)
{
    // The type of a parameter decides whether a command is taken: lock accepts the number 5 but
    // neither the text "5" nor null. Surplus parameters, as in getStatus with [1,2], change
    // nothing, and "mobile: getStatus " counts as getStatus once the prefix and blanks are gone.
    const struct {
        QByteArray request;
        QByteArray reply;
    } table[] = {
        {command("getTimeouts"), Timeouts},
        {command("getStatus"), Status},
        {command("getStatus", "[1,2]"), Status},
        {command("mobile: getStatus "), Status},
        // No mode-control service or connection manager on the bus here.
        {command("getNetworkConnection"), Default},
        {command("lock", "[5]"), Default},
        {command("unlock"), Default},
        {command("isLocked"), Default},
        {command("setNetworkConnection", "[6]"), Default},
        {command("getLog", R"(["syslog"])"), Empty},
        {command("setGeoLocation", R"([{"latitude":1}])"), Empty},
        // No screen recorder on the bus here.
        {command("startRecordingScreen", "[null]"), R"({"status":1,"value":"error"})"},
        {command("installApp", R"(["/tmp/x.rpm"])"), Default},
        {command("mobileShake"), Empty},
        // No slot takes a text for seconds, and this tool has no application to forward to.
        {command("lock", R"(["5"])"), UnknownApp},
        {command("lock", "[null]"), UnknownApp},
    };
    auto tool = connect();
    for (const auto &row : table) {
        SCOPED_TRACE(row.request.toStdString());
        tool->send(row.request);
        EXPECT_EQ(tool->receive(row.reply), row.reply);
    }
}

TEST_F(BridgeCommands, AnswersOnceForEachCommandOfAFramedStream)
{
    auto tool = connect();
    // Three of these pieces draw a reply: getTimeouts, getStatus and mobileShake. The initialize,
    // the broken line, the array, the unknown cmd and the action without a name draw none.
    // mobileShake comes last to show that framing recovers after the bad input.
    tool->send(command("initialize", R"(["demo"])") + R"({"cmd":"action","action":"getTimeouts"})" +
               R"({"cmd":"action","action":"getStatus"})" + "\r\n{broken\n[1]\n" +
               R"({"cmd":"other","action":"getStatus"})" + "\n" + R"({"cmd":"action"})" + "\n" +
               command("mobileShake"));
    EXPECT_EQ(tool->receive(Timeouts + Status + Empty), Timeouts + Status + Empty);
}

/// The process's local time zone for the object's lifetime.
class LocalZone {
public:
    explicit LocalZone(const std::string &zone)
        : m_env(std::in_place, "TZ", zone)
    {
        // Changing TZ alone is not enough: the C library keeps the zone it last read until tzset()
        // reads the variable again.
        tzset();
    }
    ~LocalZone()
    {
        // Must come before tzset(). Left to the implicit member destruction, the variable would be
        // restored only after this body, and the C library would keep the test's zone.
        m_env.reset();
        tzset();
    }

private:
    // Optional only so that the destructor can end it early.
    std::optional<TestSupport::ScopedEnv> m_env;
};

TEST_F(BridgeCommands, FormatsTheDeviceTimeInTheLocalZone)
{
    // This zone has no daylight saving time, so the patterns can spell out its offset whatever day
    // the test runs.
    const LocalZone zone("Asia/Kolkata");
    // Z gives the offset with a colon, ZZ without. In "ZZ Z" only the ZZ is replaced and the
    // single Z stays a letter. D and M are not padded, hence one or two digits.
    const struct {
        QByteArray format;
        QString pattern;
    } table[] = {
        {"", R"(^\w{3} \w{3} +\d{1,2} \d\d:\d\d:\d\d \d{4}$)"},
        {"YYYY-MM-DDTHH:mm:ssZ", R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30$)"},
        {"HHmm ZZ", R"(^\d{4} \+0530$)"},
        {"ZZ Z", R"(^\+0530 Z$)"},
        {"D.M.YY", R"(^\d{1,2}\.\d{1,2}\.\d\d$)"},
    };
    auto tool = connect();
    for (const auto &row : table) {
        SCOPED_TRACE(row.format.toStdString());
        // The empty format stands for a command without parameters, not for one with an empty
        // text.
        tool->send(row.format.isEmpty() ? command("getDeviceTime")
                                        : command("getDeviceTime", "[\"" + row.format + "\"]"));
        const QJsonObject reply = tool->reply();
        EXPECT_EQ(reply.value("status"), 0);
        EXPECT_TRUE(QRegularExpression(row.pattern).match(reply.value("value").toString()).hasMatch())
            << reply.value("value").toString().toStdString();
    }
}

TEST_F(BridgeCommands, PullsBackTheFilesItWasPushed)
{
    const TestSupport::TempDir dir("vexil-files");
    const auto path = [&](const char *name) { return QByteArray::fromStdString((dir / name).string()); };
    dir.write("empty", "");
    dir.write("old", "old content");
    // The length is explicit because the data starts with a zero byte, at which QByteArray would
    // otherwise stop measuring.
    const QByteArray data = QByteArray("\x00\x01binary\xff", 9).toBase64();
    // Order matters: data.bin is pushed before it is pulled, and the last row sees the file that
    // the failed push emptied. An empty file gives status 0 and null, a missing one status 1 and
    // an empty text.
    const struct {
        QByteArray request;
        QByteArray reply;
    } table[] = {
        {command("pushFile", "[\"" + path("data.bin") + "\",\"" + data + "\"]"), Empty},
        {command("pullFile", "[\"" + path("data.bin") + "\"]"), R"({"status":0,"value":")" + data + "\"}"},
        {command("pullFile", "[\"" + path("empty") + "\"]"), R"({"status":0,"value":null})"},
        {command("pullFile", "[\"" + path("missing") + "\"]"), R"({"status":1,"value":""})"},
        {command("pushFile", "[\"" + path("no/such/folder") + "\",\"" + data + "\"]"), R"({"status":1,"value":""})"},
        // Nothing to write is a failure, after the file was emptied.
        {command("pushFile", "[\"" + path("old") + "\",\"\"]"), R"({"status":1,"value":""})"},
        {command("pullFile", "[\"" + path("old") + "\"]"), R"({"status":0,"value":null})"},
    };
    auto tool = connect();
    for (const auto &row : table) {
        SCOPED_TRACE(row.request.toStdString());
        tool->send(row.request);
        EXPECT_EQ(tool->receive(row.reply), row.reply);
    }
}

// A FIFO held the bridge until a writer came, and /dev/zero filled its memory until it died.
TEST_F(BridgeCommands, PullsOnlyRegularFilesUpToTheirCap)
{
    const TestSupport::TempDir dir("vexil-files");
    const FifoWriter fifo(dir / "fifo", "from the fifo");
    const auto large = dir.write("large", "");
    // One byte over the cap is the smallest size that must be refused. Resizing extends the file
    // without writing its content from here.
    std::filesystem::resize_file(large, std::uintmax_t(GenericBridgePlatform::MaxPulledFileBytes) + 1);
    const QByteArray failed = R"({"status":1,"value":""})";
    auto tool = connect();
    for (const std::string &path : {fifo.path().string(), std::string("/dev/null"), large.string()}) {
        SCOPED_TRACE(path);
        tool->send(command("pullFile", QByteArray::fromStdString("[\"" + path + "\"]")));
        EXPECT_EQ(tool->receive(failed), failed);
    }
}

} // namespace
