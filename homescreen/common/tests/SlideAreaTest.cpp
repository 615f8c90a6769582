/*
 * Drives a slide area with synthetic mouse and wheel events and checks the order of its signals,
 * the mouse grab and the speed it reports. The area reads the time from the fixture's now, so
 * sample ages are exact and need no waiting. Each signal of interest appends its name to one list,
 * and tests compare that list as a joined string. Two smaller tests at the end cover the motion
 * samples behind the speed and the easing curve.
 */
#include "EasingCurve.h"
#include "MotionTracker.h"
#include "TopMenuSlideArea.h"

#include <gtest/gtest.h>

#include <QEasingCurve>
#include <QGuiApplication>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <memory>

namespace {

/// A child that takes presses and keeps what it was sent, as a button inside the area would.
class PressableChild : public QQuickItem {
public:
    explicit PressableChild(QQuickItem *parent)
        : QQuickItem(parent)
    {
        // A QQuickItem accepts no mouse buttons by default, and the press would pass it by and go
        // straight to the area.
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    int moves = 0;

protected:
    // The base handler ignores the press; an empty one leaves it accepted, which makes the child
    // the receiver of the moves that follow.
    void mousePressEvent(QMouseEvent *) override {}
    void mouseMoveEvent(QMouseEvent *) override { ++moves; }
};

/// An area filling an offscreen window, its tracker on a clock that the test moves.
class SlideAreaTest : public ::testing::Test {
protected:
    // Qt wants the backend chosen before the first QQuickWindow exists. Each test's view is a
    // fixture member, made after this has run.
    static void SetUpTestSuite() { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); }

    void SetUp() override
    {
        view.resize(400, 400);
        area = new TopMenuSlideArea([this] { return now; }, view.contentItem());
        area->setSize(QSizeF(400, 400));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
        // The drag threshold depends on the platform, so the tests place their points relative to
        // it rather than at fixed offsets.
        distance = QGuiApplication::styleHints()->startDragDistance();
        events = std::make_unique<QStringList>();
        // Makes a slot for each name. The slot takes no arguments, which Qt allows for signals
        // that carry some, so one form serves all six.
        const auto log = [this](const char *name) { return [this, name] { events->append(name); }; };
        QObject::connect(area, &KineticSlideArea::pressed, log("pressed"));
        QObject::connect(area, &KineticSlideArea::released, log("released"));
        QObject::connect(area, &KineticSlideArea::isPressedChanged, log("isPressedChanged"));
        QObject::connect(area, &KineticSlideArea::slideStarted, log("slideStarted"));
        QObject::connect(area, &KineticSlideArea::slideFinished, log("slideFinished"));
        QObject::connect(area, &KineticSlideArea::positionChanged, log("positionChanged"));
    }

    std::string log() const { return events->join(",").toStdString(); }

    void press(QPoint at) { QTest::mousePress(&view, Qt::LeftButton, {}, at); }
    // The clock is set before the event is sent, since the area reads it while handling the move.
    // press() leaves it alone, so a press carries the time of the step before it.
    void moveTo(QPoint at, qint64 atMs)
    {
        now = atMs;
        QTest::mouseMove(&view, at);
    }
    void release(QPoint at, qint64 atMs)
    {
        now = atMs;
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
    }

    // The log and the clock outlive the window, whose items still signal as it goes.
    std::unique_ptr<QStringList> events;
    qint64 now = 1000;
    int distance = 0;
    QQuickView view;
    TopMenuSlideArea *area = nullptr;
};

TEST_F(SlideAreaTest, APressWithoutASlideAnnouncesPressAndReleaseOnly)
{
    press({100, 100});
    // Exactly the threshold isn't enough: a slide needs more than distance, so neither
    // slideStarted nor positionChanged appears.
    moveTo({100 + distance, 100}, 1005);
    release({100 + distance, 100}, 1010);
    EXPECT_EQ(log(), "pressed,isPressedChanged,released,isPressedChanged");
}

TEST_F(SlideAreaTest, AMoveBeyondTheDistanceDownAndLeftStartsADownSlideHoldingTheGrab)
{
    QSignalSpy started(area, &KineticSlideArea::slideStarted);
    press({200, 100});
    // The pointer goes further left (distance + 5) than down (distance + 1), yet the slide counts
    // as down: once both pass the threshold, the vertical direction wins over the longer travel.
    moveTo({200 - distance - 5, 100 + distance + 1}, 1005);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][1].value<KineticSlideArea::Direction>(), KineticSlideArea::DirectionDown);
    EXPECT_EQ(started[0][0].toPointF(), QPointF(200 - distance - 5, 100 + distance + 1));
    EXPECT_TRUE(area->sliding());
    EXPECT_EQ(view.mouseGrabberItem(), area);
    EXPECT_TRUE(area->keepMouseGrab());
    moveTo({150, 150}, 1010);
    // The move that starts the slide is reported by slideStarted alone; positionChanged begins
    // with the next one.
    EXPECT_EQ(log(), "pressed,isPressedChanged,slideStarted,positionChanged");
}

TEST_F(SlideAreaTest, AFirstMoveAgainstTheOnlyAllowedDirectionEndsThePress)
{
    area->setAllowedDirections(KineticSlideArea::DirectionDown);
    press({100, 200});
    // Goes up by just over the threshold while only down is allowed. That ends the press at once,
    // so the later move down starts no slide and the real release adds no signal.
    moveTo({100, 200 - distance - 1}, 1005);
    moveTo({100, 300}, 1010);
    release({100, 300}, 1015);
    EXPECT_EQ(log(), "pressed,isPressedChanged,released,isPressedChanged");
    EXPECT_FALSE(area->sliding());
}

TEST_F(SlideAreaTest, ReleaseSpeedComesFromTheNewestSampleOlderThanTenMsAndFartherThanTheDistance)
{
    QSignalSpy finished(area, &KineticSlideArea::slideFinished);
    press({100, 0}); // at 1000
    moveTo({100, distance + 10}, 1005);
    moveTo({100, distance + 30}, 1020);
    moveTo({100, distance + 50}, 1030);
    moveTo({100, distance + 55}, 1035);
    moveTo({100, distance + 60}, 1040);
    release({100, distance + 60}, 1040);
    // The sample of 1030 is exactly 10 ms old and still counts as too young. The 30 pixels to the
    // sample of 1020 must exceed the drag distance, which is 10 by default in Qt.
    ASSERT_EQ(finished.size(), 1);
    // The samples of 1040, 1035 and 1030 are too young; the one of 1020 is 20 ms old and 30 away.
    EXPECT_FLOAT_EQ(finished[0][1].toFloat(), 30.0f / 20.0f);
    EXPECT_EQ(log(),
              "pressed,isPressedChanged,slideStarted,positionChanged,positionChanged,positionChanged,positionChanged,"
              "slideFinished,released,isPressedChanged");
    EXPECT_EQ(view.mouseGrabberItem(), nullptr);
}

TEST_F(SlideAreaTest, ASlideTowardsSmallerCoordinatesHasANegativeSpeedAndARestGivesNone)
{
    QSignalSpy finished(area, &KineticSlideArea::slideFinished);
    press({300, 100});
    moveTo({300 - distance - 20, 100}, 1010);
    // The speed is measured to the release point, 20 pixels left of the last move and 20 ms after
    // it, which gives -1 pixel per millisecond.
    release({300 - distance - 40, 100}, 1030);
    press({300, 100});
    moveTo({300, 100 + distance + 20}, 1040);
    // The pointer has rested for 101 ms since its last move, so the speed is 0 although the
    // release is 20 pixels further on.
    release({300, 100 + distance + 40}, 1141);
    ASSERT_EQ(finished.size(), 2);
    EXPECT_FLOAT_EQ(finished[0][1].toFloat(), -20.0f / 20.0f);
    EXPECT_EQ(finished[1][1].toFloat(), 0.0f);
}

TEST_F(SlideAreaTest, CancelWhileSlidingKeepsTheGrabAndTheNextReleaseSaysNothing)
{
    press({100, 100});
    moveTo({100, 100 + distance + 1}, 1005);
    ASSERT_TRUE(area->sliding());
    // Drops the signals of the press and the start, so that the log shows what the cancel alone
    // causes.
    events->clear();
    area->cancel();
    EXPECT_EQ(log(), "isPressedChanged");
    EXPECT_EQ(view.mouseGrabberItem(), area);
    // The area still holds the grab but no longer insists on it, so another item may take it over.
    EXPECT_FALSE(area->keepMouseGrab());
    events->clear();
    release({100, 200}, 1010);
    EXPECT_TRUE(events->isEmpty());
}

TEST_F(SlideAreaTest, ReleaseWhileSlidingAnnouncesTheReleaseWithoutAFinish)
{
    press({100, 100});
    moveTo({100, 100 + distance + 1}, 1005);
    events->clear();
    // This is the area's own method, not the fixture's: no mouse event is sent, so the window
    // still sees the button as down and the area keeps the grab.
    area->release();
    EXPECT_EQ(log(), "released,isPressedChanged");
    EXPECT_EQ(view.mouseGrabberItem(), area);
}

TEST_F(SlideAreaTest, AnInvisibleAreaIgnoresPressesAndMoves)
{
    area->setVisible(false);
    press({100, 100});
    moveTo({100, 100 + distance + 1}, 1005);
    release({100, 200}, 1010);
    EXPECT_TRUE(events->isEmpty());
}

TEST_F(SlideAreaTest, ASlideOverAChildTakesItsMovesOnceStarted)
{
    auto *child = new PressableChild(area);
    child->setSize(QSizeF(400, 400));
    QSignalSpy started(area, &KineticSlideArea::slideStarted);
    press({100, 100});
    // Two pixels are within the threshold, so the child, which took the press, still gets this
    // move.
    moveTo({100, 102}, 1005);
    EXPECT_EQ(child->moves, 1);
    // The move that crosses the threshold is kept from the child as well, so its count stays at 1
    // from here on.
    moveTo({100, 100 + distance + 1}, 1010);
    moveTo({100, 150}, 1015);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(child->moves, 1);
    EXPECT_EQ(view.mouseGrabberItem(), area);
}

TEST_F(SlideAreaTest, AWheelEndsThePressAndScrollsByItsPixelDelta)
{
    QSignalSpy scrolled(area, &KineticSlideArea::scroll);
    press({100, 100});
    // The pixel delta (3, -7) and the angle delta (0, -120) differ on purpose, which shows that
    // the first is the one passed on.
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(3, -7), QPoint(0, -120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    ASSERT_EQ(scrolled.size(), 1);
    EXPECT_EQ(scrolled[0][0].toPointF(), QPointF(3, -7));
    EXPECT_FALSE(area->isPressed());
    EXPECT_TRUE(events->contains("released"));
}

TEST(MotionTrackerTest, KeepsOneSamplePerMillisecondAndTheNewestHundred)
{
    qint64 now = 50;
    MotionTracker tracker([&now] { return now; });
    tracker.restart();
    tracker.addSample({0, 0});
    tracker.addSample({1, 1});
    EXPECT_EQ(tracker.samples().size(), 1);
    // With the sample at time 0 this makes 151 samples, of which the newest 100 remain: those of
    // 51 to 150. Times count from restart(), so the clock's 200 is stored as 150.
    for (int i = 1; i <= 150; ++i) {
        now = 50 + i;
        tracker.addSample({double(i), 0});
    }
    ASSERT_EQ(tracker.samples().size(), MotionTracker::MaxSamples);
    EXPECT_EQ(tracker.samples().first().position.x(), 51);
    EXPECT_EQ(tracker.samples().last().time, 150);
}

TEST(EasingCurveTest, GivesQtsValuesOfTheNumberedCurve)
{
    EasingCurve curve;
    for (float progress : {0.0f, 0.25f, 0.5f, 1.0f})
        EXPECT_FLOAT_EQ(curve.valueForProgress(progress, QEasingCurve::Linear), progress);
    EXPECT_FLOAT_EQ(curve.valueForProgress(0.5f, QEasingCurve::InQuad), 0.25f);
    // Progress lies beyond 1 here, so the expected value is taken from QEasingCurve itself rather
    // than written down.
    EXPECT_FLOAT_EQ(curve.valueForProgress(1.5f, QEasingCurve::InQuad),
                    float(QEasingCurve(QEasingCurve::InQuad).valueForProgress(1.5)));
}

} // namespace
