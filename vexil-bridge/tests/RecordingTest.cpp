#include "BridgeWorld.h"
#include "QAScreenRecorder.h"

#include <QTimer>
#include <support/PrivateBus.h>
#include <support/ScopedEnv.h>
#include <support/StandIn.h>
#include <support/qt/SpinUntil.h>

namespace {

const QByteArray Started = R"({"status":0,"value":"started"})";
const QByteArray Error = R"({"status":1,"value":"error"})";

/// A private system bus with the screen recorder on it, there before anything opens the system bus.
struct RecorderOnTheSystemBus {
    explicit RecorderOnTheSystemBus(int finishDelayMs = 0)
        : recorder(std::make_unique<TestSupport::StandIn>(
              "screenrecorder-standin", bus.address(), "org.quorlin.screenrecorder",
              R"({"directory":")" + files.path().string() + R"(","finishDelayMs":)" + std::to_string(finishDelayMs) +
                  "}"))
    {
    }

    // Declaration order matters: the recorder's arguments use `files` and `bus`, so it comes last,
    // and is destroyed first while both still exist.
    TestSupport::TempDir files{"vexil-recordings"};
    TestSupport::PrivateBus bus{"vexil-system"};
    TestSupport::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
    std::unique_ptr<TestSupport::StandIn> recorder;
};

// The recorder base is listed first so that the bus and its environment variable are in place
// before `BridgeWorld` is constructed.
class ScreenRecording : protected RecorderOnTheSystemBus, public BridgeWorld {};

TEST_F(ScreenRecording, StartsAtReducedScaleAndStopsWithTheRecordingsFile)
{
    auto tool = connect();
    tool->send(command("stopRecordingScreen", "[{}]"));
    EXPECT_EQ(tool->receive(Error), Error);

    tool->send(command("startRecordingScreen", R"([{"any":"thing"}])"));
    EXPECT_EQ(tool->receive(Started), Started);
    const auto calls = recorder->waitForRecords(3);
    EXPECT_EQ(calls[0].at("member"), "GetState");
    EXPECT_EQ(calls[1].at("member"), "SetScale");
    EXPECT_EQ(calls[1].at("args"), boost::json::array{0.8});
    EXPECT_EQ(calls[2].at("member"), "Start");

    // A second start during a recording is refused, and so is a stop with none running, before the
    // first start or after the finish.
    tool->send(command("startRecordingScreen", "[7]"));
    EXPECT_EQ(tool->receive(Error), Error);

    const QByteArray finished = QByteArray(R"({"status":0,"value":")") +
                                QByteArray::fromStdString((files / "screenrecording-1.mp4").string()) + R"("})";
    tool->send(command("stopRecordingScreen", "[7]"));
    EXPECT_EQ(tool->receive(finished), finished);
    tool->send(command("stopRecordingScreen", "[7]"));
    EXPECT_EQ(tool->receive(Error), Error);
}

class RecorderLeaving : protected RecorderOnTheSystemBus, public testing::Test {
protected:
    // A finish delay of 600000 ms is ten minutes, so a `stop` that returns sooner was ended by the
    // recorder's departure.
    RecorderLeaving()
        : RecorderOnTheSystemBus(600000)
    {
    }
};

TEST_F(RecorderLeaving, EndsAStopThatWouldWaitForever)
{
    QAScreenRecorder screen;
    ASSERT_EQ(screen.state(), QAScreenRecorder::Ready);
    ASSERT_TRUE(screen.start());
    ASSERT_TRUE(spinUntil([&] { return screen.state() == QAScreenRecorder::Recording; }));

    // `stop` blocks this thread, so the timer has to be running beforehand and fires from the
    // event processing inside that call. It takes the recorder away once three calls are logged.
    QTimer poll;
    poll.callOnTimeout([&] {
        if (recorder->records().size() < 3)
            return;
        poll.stop();
        recorder->stop();
    });
    poll.start(10);
    EXPECT_FALSE(screen.stop());
    EXPECT_EQ(screen.fileName(), QString());
}

} // namespace
