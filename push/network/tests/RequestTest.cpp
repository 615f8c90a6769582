/*
 * Checks how a push request counts its sendings, moves between its states and holds the device
 * awake. The registration tests drive a request by hand: dataToSend() uses up an attempt and puts
 * it in Waiting, then a time-out or finish() makes it Ready again or, with the attempts used up,
 * Failed. A confirmation goes from Ready to Done in a single sending. The last test gets both
 * kinds from a RequestBuilder and compares their frames with those the protocol creates, with the
 * attempt limit read from a settings file.
 */
#include "network/ConfirmationRequest.h"
#include "network/Protocol.h"
#include "network/RegistrationRequest.h"
#include "network/RequestBuilder.h"
#include "service/Configuration.h"
#include "service/PowerManager.h"
#include "support/PrivateBusTest.h"
#include "support/TempDir.h"
#include "tests/PushTestSupport.h"

#include <keepalive/BackgroundActivity.h>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using PushTest::waitForEvents;

namespace {

// The tests expect these bytes back from dataToSend() unchanged; their content plays no part in
// the checks.
const QByteArray requestFrame = QByteArray::fromHex("0422020801");

/// A registration request with a keep-alive the test can watch.
struct WatchedRegistration {
    explicit WatchedRegistration(int maxAttempts, std::chrono::milliseconds answerTimeout = 10ms)
        : keepAlive(new BackgroundActivity)
        , request(nullptr, QStringLiteral("app"), requestFrame, maxAttempts, new System::PowerManager(keepAlive, nullptr),
                  answerTimeout)
    {
    }

    // Has to stay declared before request: members are initialised in this order, and the
    // initialiser of request passes keepAlive to the PowerManager.
    BackgroundActivity *keepAlive;
    RegistrationRequest request;
};

} // namespace

// The first sending is made directly and the other four from the time-out handler, which gives the
// limit of 5.
TEST(RegistrationRequest, IsSentUpToItsLimitThenFailsAndHoldsTheDeviceAwakeUntilFinished)
{
    WatchedRegistration watched(5);
    RegistrationRequest &request = watched.request;
    EXPECT_EQ(request.type(), Request::Registration);
    EXPECT_EQ(request.id(), QStringLiteral("app"));
    EXPECT_EQ(request.status(), Request::Ready);

    // What the client's processing pass does, run on each time-out as the client runs it.
    int sendings = 0;
    std::vector<Request::Status> seenAtTimeout;
    auto process = [&] {
        // The fifth time-out finds the request Failed, so this return keeps a sixth sending from
        // happening.
        if (request.status() != Request::Ready)
            return;
        EXPECT_EQ(request.dataToSend(), requestFrame);
        ++sendings;
        EXPECT_EQ(request.status(), Request::Waiting);
        EXPECT_EQ(watched.keepAlive->state(), BackgroundActivity::Running);
    };
    // The status is recorded before process() runs, because dataToSend() would turn Ready into
    // Waiting and hide what the time-out had set.
    QObject::connect(&request, &Request::timeout, [&] {
        seenAtTimeout.push_back(request.status());
        process();
    });
    process();
    EXPECT_EQ(request.attempts(), 1);

    ASSERT_TRUE(waitForEvents([&] { return request.status() == Request::Failed; }));
    EXPECT_EQ(sendings, 5);
    // Time-outs 1 to 4 leave attempts over and give Ready; the one after the fifth sending gives
    // Failed.
    EXPECT_EQ(seenAtTimeout,
              (std::vector{Request::Ready, Request::Ready, Request::Ready, Request::Ready, Request::Failed}));
    EXPECT_EQ(watched.keepAlive->state(), BackgroundActivity::Running) << "held awake until finish";

    // Running out of attempts does not release the keep-alive by itself. finish() does that, and
    // it leaves the Failed status as it is.
    EXPECT_TRUE(request.finish());
    EXPECT_EQ(request.status(), Request::Failed);
    EXPECT_EQ(watched.keepAlive->state(), BackgroundActivity::Stopped);
}

TEST(RegistrationRequest, FinishedWhileWaitingItStopsItsTimerAndLetsTheDeviceSleep)
{
    // A ten-minute answer time-out cannot fire during the test, so the status changes below come
    // from finish() alone.
    WatchedRegistration watched(2, 10min);
    RegistrationRequest &request = watched.request;
    request.dataToSend();
    ASSERT_EQ(request.status(), Request::Waiting);

    EXPECT_TRUE(request.finish());
    EXPECT_EQ(request.status(), Request::Ready);
    EXPECT_EQ(watched.keepAlive->state(), BackgroundActivity::Stopped);

    // With a limit of 2, the first finish() left one attempt and the status Ready. This sending
    // uses the second, so the next finish() ends in Failed.
    request.dataToSend();
    request.finish();
    EXPECT_EQ(request.status(), Request::Failed) << "the attempts are never given back";
}

TEST(RegistrationRequest, WithALimitOfZeroFailsBeforeItsFirstSending)
{
    WatchedRegistration watched(0);
    EXPECT_EQ(watched.request.status(), Request::Failed);
    EXPECT_EQ(watched.keepAlive->state(), BackgroundActivity::Stopped);
}

TEST(ConfirmationRequest, IsSentOnceThenDone)
{
    ConfirmationRequest request(nullptr, QStringLiteral("p1"), requestFrame);
    EXPECT_EQ(request.type(), Request::Confirmation);
    EXPECT_EQ(request.id(), QStringLiteral("p1"));
    EXPECT_EQ(request.status(), Request::Ready);
    EXPECT_EQ(request.dataToSend(), requestFrame);
    EXPECT_EQ(request.status(), Request::Done);
    EXPECT_TRUE(request.finish());
    EXPECT_EQ(request.status(), Request::Done);
}

class RequestBuilderTest : public TestSupport::PrivateBusTest {};

TEST_F(RequestBuilderTest, BuildsFramesOfTheProtocolWithTheAttemptLimitOfTheConfigurationItIsGiven)
{
    TestSupport::TempDir root;
    root.write(System::Configuration::SettingsFile, "[Remote]\nmaxRequestRetryAttempts=2\n");
    PushTest::PrivateBusConnection bus(systemBus().address());
    // The first folder is a path that was not created, so the limit of 2 comes from the settings
    // file written to the second one.
    auto configuration =
        QSharedPointer<System::Configuration>::create(QString::fromStdString((root / "none").string()),
                                                      QString::fromStdString(root.path().string()), bus.connection());
    configuration->load();
    auto protocol = QSharedPointer<Protocol>::create();
    RequestBuilder builder(protocol, configuration, 10min);
    QObject parent;

    const auto registration = builder.buildRegistrationRequest(&parent, QStringLiteral("app"), QString());
    EXPECT_EQ(registration->parent(), &parent);
    EXPECT_EQ(registration->type(), Request::Registration);
    EXPECT_EQ(registration->id(), QStringLiteral("app"));
    // finish() stands in for the time-out here: after sending 1 of 2 the request is Ready for the
    // next round, after sending 2 it is Failed.
    for (int sending = 0; sending < 2; ++sending) {
        ASSERT_EQ(registration->status(), Request::Ready);
        EXPECT_EQ(registration->dataToSend(), protocol->createRegistrationMessage(QStringLiteral("app"), QString()));
        EXPECT_EQ(registration->status(), Request::Waiting);
        registration->finish();
    }
    EXPECT_EQ(registration->status(), Request::Failed);

    const auto confirmation = builder.buildConfirmationRequest(&parent, QStringLiteral("p1"), false);
    EXPECT_EQ(confirmation->type(), Request::Confirmation);
    EXPECT_EQ(confirmation->id(), QStringLiteral("p1"));
    EXPECT_EQ(confirmation->dataToSend(), protocol->createConfirmationMessage(QStringLiteral("p1"), false));
}
