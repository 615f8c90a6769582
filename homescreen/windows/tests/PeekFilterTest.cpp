/*
 * Sends made-up touch and mouse events to a window and checks what the gesture filters make of
 * them. A press in the edge strip is held back until movement, a release, a second finger or the
 * press delay decides: a swipe becomes a gesture on the filters, anything else is delivered to the
 * window late but in order. RecordingWindow shows what got through, the signal spies show what the
 * filters announced. Filters in one window share its PeekFilterAttached object, and the timestamps
 * passed in, not the clock, set the swipe speed.
 */
#include "PeekFilter.h"
#include "GlimmarkDebug.h"
#include "PeekFilterAttached.h"

#include <Kvarda/Theme.h>
#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <memory>

namespace {

// A window that records the touch and mouse events reaching it past the gesture filter, and takes
// them all, as an item under the finger would.
class RecordingWindow : public QQuickWindow {
public:
    // In order of arrival; an empty list means that no recorded event type got past the filter.
    QVector<QEvent::Type> seen;

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            seen.append(event->type());
            // The base class goes first so that items still get the event. It may leave the event
            // ignored, so accepting has to come after it.
            QQuickWindow::event(event);
            event->accept();
            return true;
        default:
            return QQuickWindow::event(event);
        }
    }
};

class PeekFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qmlRegisterType<PeekFilter>("GlimmarkPeekTest", 1, 0, "PeekFilter");
        // The helper's first move, from x=5 to x=25, covers 20 px and so clearly passes this
        // distance.
        QGuiApplication::styleHints()->setStartDragDistance(10);
        Kvarda::Theme::instance()->setPixelRatio(1.0); // a velocity limit of 120 px/s
    }

    void SetUp() override
    {
        window.resize(480, 800);
        filter = addFilter();
        // False means look up only, never create, so a filter has to be in the window by now.
        attached = qobject_cast<PeekFilterAttached *>(qmlAttachedPropertiesObject<PeekFilter>(&window, false));
        ASSERT_NE(attached, nullptr);
    }

    PeekFilter *addFilter()
    {
        // As QML does: made first, then put in the scene.
        auto *added = new PeekFilter;
        added->setParentItem(window.contentItem());
        // The filter's frame is the screen's, whichever way the test screen stands.
        added->setOrientation(window.screen()->primaryOrientation());
        added->setLeftEnabled(true);
        return added;
    }

    void touch(QEvent::Type type, QPointF position, ulong time, int points = 1)
    {
        static QTouchDevice *device = QTest::createTouchDevice();
        // Types other than begin and update, TouchCancel included, send their points as released.
        const Qt::TouchPointState state = type == QEvent::TouchBegin    ? Qt::TouchPointPressed
                                          : type == QEvent::TouchUpdate ? Qt::TouchPointMoved
                                                                        : Qt::TouchPointReleased;
        // Kept until the next press, so that later moves and the release report where the touch
        // began.
        if (type == QEvent::TouchBegin)
            start = position;
        QList<QTouchEvent::TouchPoint> list;
        // All the points share one position; extra fingers differ only in their id.
        for (int id = 1; id <= points; ++id) {
            QTouchEvent::TouchPoint point(id);
            point.setState(state);
            point.setPos(position);
            point.setScenePos(position);
            point.setStartPos(start);
            list << point;
        }
        QTouchEvent event(type, device, Qt::NoModifier, state, list);
        // Milliseconds. Distance over the difference of two timestamps gives the speed the filter
        // sees, however slowly the test runs.
        event.setTimestamp(time);
        QCoreApplication::sendEvent(&window, &event);
    }

    void mouse(QEvent::Type type, QPointF position, ulong time)
    {
        // Once the release is sent the button no longer counts as held, while a move has the left
        // button held but no button causing it.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, position, position, button, buttons, Qt::NoModifier);
        event.setTimestamp(time);
        QCoreApplication::sendEvent(&window, &event);
    }

    // Presses at x=5 on the left edge and moves slowly past the drag distance: the gesture starts at
    // the next move, counting from x=25.
    void startSlowSwipe()
    {
        touch(QEvent::TouchBegin, {5, 400}, 1000);
        // 20 px in 1000 ms is 20 px/s, and the next move's 5 px in 100 ms is 50 px/s, both under
        // the limit of 120.
        touch(QEvent::TouchUpdate, {25, 400}, 2000);
        touch(QEvent::TouchUpdate, {30, 400}, 2100);
    }

    RecordingWindow window;
    PeekFilter *filter = nullptr;
    PeekFilterAttached *attached = nullptr;
    QPointF start;
};

TEST_F(PeekFilterTest, SlowSwipeCountsFromTheActivationPointAndTriggersOnlyAtFullProgress)
{
    QSignalSpy started(filter, &PeekFilter::gestureStarted);
    QSignalSpy triggered(filter, &PeekFilter::gestureTriggered);
    QSignalSpy canceled(filter, &PeekFilter::gestureCanceled);

    startSlowSwipe();
    ASSERT_EQ(started.count(), 1);
    EXPECT_TRUE(attached->isActive());
    EXPECT_TRUE(filter->leftActive());
    EXPECT_TRUE(filter->windowLeftActive());
    EXPECT_EQ(filter->horizontalAlignment(), Qt::AlignLeft);
    // 30 - 25 = 5: the first 20 px, spent on recognising the swipe, do not count.
    EXPECT_FLOAT_EQ(filter->absoluteProgress(), 5);

    // Twice the distance needed: progress stops at 1 while the absolute progress goes on to 270.
    touch(QEvent::TouchUpdate, {25 + 270, 400}, 2200);
    EXPECT_FLOAT_EQ(filter->progress(), 1);
    EXPECT_FLOAT_EQ(filter->absoluteProgress(), 270);
    // The release position counts too. Falling back from 270 to 135 px still triggers, as 135 px
    // is exactly full progress.
    touch(QEvent::TouchEnd, {25 + 135, 400}, 2300);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_FALSE(filter->isActive());
    EXPECT_FLOAT_EQ(filter->progress(), 0);

    startSlowSwipe();
    // 134.865 px is 0.999 of 135, so the gesture is cancelled although it was almost complete.
    touch(QEvent::TouchEnd, {25 + 134.865f, 400}, 2300);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(canceled.count(), 1);
    // Both swipes were kept from the window entirely, releases included.
    EXPECT_TRUE(window.seen.isEmpty());
}

TEST_F(PeekFilterTest, FastSwipeCountsFromThePress)
{
    touch(QEvent::TouchBegin, {5, 400}, 1000);
    // 20 px in 10 ms is 2000 px/s, far over the limit, so progress counts from the press: 30 - 5 =
    // 25.
    touch(QEvent::TouchUpdate, {25, 400}, 1010);
    touch(QEvent::TouchUpdate, {30, 400}, 1020);
    EXPECT_FLOAT_EQ(filter->absoluteProgress(), 25);
    touch(QEvent::TouchUpdate, {20, 400}, 1030);
    EXPECT_FLOAT_EQ(filter->absoluteProgress(), 15);
    // The finger is now 5 px behind the press point.
    touch(QEvent::TouchUpdate, {0, 400}, 1040);
    EXPECT_FLOAT_EQ(filter->absoluteProgress(), 0); // never negative
}

TEST_F(PeekFilterTest, TouchesThatAreNoSwipeReachTheWindowInTheirOrder)
{
    using Events = QVector<QEvent::Type>;
    // A tap in the strip arrives only at release, press first.
    touch(QEvent::TouchBegin, {5, 400}, 1000);
    EXPECT_TRUE(window.seen.isEmpty());
    touch(QEvent::TouchEnd, {5, 400}, 1050);
    EXPECT_EQ(window.seen, (Events{QEvent::TouchBegin, QEvent::TouchEnd}));

    // A touch in the middle passes at once.
    window.seen.clear();
    touch(QEvent::TouchBegin, {240, 400}, 2000);
    EXPECT_EQ(window.seen, Events{QEvent::TouchBegin});
    touch(QEvent::TouchEnd, {240, 400}, 2050);

    // A first move down from the left strip ends the capture: nothing serves that direction.
    window.seen.clear();
    // Created here so that it counts gestures from this touch alone.
    QSignalSpy started(filter, &PeekFilter::gestureStarted);
    touch(QEvent::TouchBegin, {5, 400}, 3000);
    touch(QEvent::TouchUpdate, {5, 420}, 3500);
    EXPECT_EQ(window.seen, (Events{QEvent::TouchBegin, QEvent::TouchUpdate}));
    // 35 px sideways would be a swipe, but a touch once handed over stays with the window until it
    // ends.
    touch(QEvent::TouchUpdate, {40, 420}, 3600);
    touch(QEvent::TouchEnd, {40, 420}, 3700);
    EXPECT_EQ(window.seen.size(), 4);
    EXPECT_EQ(started.count(), 0);

    // A second finger while deciding hands the touch over too.
    window.seen.clear();
    touch(QEvent::TouchBegin, {5, 400}, 4000);
    // One pixel is below the drag distance, so only the second point can have ended the wait.
    touch(QEvent::TouchUpdate, {6, 400}, 4010, 2);
    EXPECT_EQ(window.seen, (Events{QEvent::TouchBegin, QEvent::TouchUpdate}));
    touch(QEvent::TouchEnd, {6, 400}, 4020, 2);
}

TEST_F(PeekFilterTest, TapInTheStripReachesAMouseAreaAtReleaseAsPressThenRelease)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.0\n"
                      "MouseArea { width: 480; height: 800; property var log: []\n"
                      "  onPressed: log.push('press'); onReleased: log.push('release') }",
                      QUrl());
    // Declared after the engine, so the item is destroyed before the engine that made it.
    std::unique_ptr<QObject> area(component.create());
    ASSERT_NE(area, nullptr) << component.errorString().toStdString();
    // The window is never shown, so its content item is sized by hand.
    window.contentItem()->setSize({480, 800});
    qobject_cast<QQuickItem *>(area.get())->setParentItem(window.contentItem());
    const auto log = [&] { return area->property("log").toStringList(); };

    touch(QEvent::TouchBegin, {5, 400}, 1000);
    EXPECT_TRUE(log().isEmpty());
    touch(QEvent::TouchEnd, {5, 400}, 1050);
    EXPECT_EQ(log(), (QStringList{"press", "release"}));
}

TEST_F(PeekFilterTest, FingerHeldStillIsHandedOverWhenThePressDelayEnds)
{
    // A negative delay is not taken and 400 stays in force; 0 is accepted.
    attached->setPressDelay(-5);
    EXPECT_EQ(attached->pressDelay(), 400);
    attached->setPressDelay(0);

    touch(QEvent::TouchBegin, {5, 400}, 1000);
    // Even a delay of 0 does not deliver the press within the same call; it takes a turn of the
    // event loop.
    EXPECT_TRUE(window.seen.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !window.seen.isEmpty(); }, 60000));
    EXPECT_EQ(window.seen, QVector<QEvent::Type>{QEvent::TouchBegin});

    // 55 px from the edge, but the touch already belongs to the window, so no gesture starts.
    touch(QEvent::TouchUpdate, {60, 400}, 1100);
    touch(QEvent::TouchEnd, {60, 400}, 1200);
    EXPECT_EQ(window.seen.size(), 3);
    EXPECT_FALSE(attached->isActive());
}

TEST_F(PeekFilterTest, PressesOnTheKeyboardPassUnlessInItsBoundaries)
{
    attached->setKeyboardHeight(300);
    // With no boundaries on the keyboard, the edge strip is not watched where the keyboard lies.
    attached->setKeyboardBoundaryWidth(0);
    attached->setKeyboardBoundaryHeight(0);

    // The keyboard covers the lowest 300 of 800 px, from y=500 down: y=700 is on it and passes at
    // once, y=300 below is not and is held back.
    touch(QEvent::TouchBegin, {5, 700}, 1000);
    EXPECT_EQ(window.seen.size(), 1);
    touch(QEvent::TouchEnd, {5, 700}, 1010);

    window.seen.clear();
    touch(QEvent::TouchBegin, {5, 300}, 2000);
    EXPECT_TRUE(window.seen.isEmpty());
    touch(QEvent::TouchEnd, {5, 300}, 2010);

    // The default boundaries follow the edge strip: the keyboard leaves the strip free.
    attached->setKeyboardBoundaryWidth(24);
    window.seen.clear();
    touch(QEvent::TouchBegin, {5, 700}, 3000);
    EXPECT_TRUE(window.seen.isEmpty());
}

TEST_F(PeekFilterTest, TouchCancelCancelsTheGestureUntilTheNextTouch)
{
    QSignalSpy canceled(filter, &PeekFilter::gestureCanceled);
    startSlowSwipe();
    touch(QEvent::TouchCancel, {40, 400}, 2200);
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(attached->state(), PeekFilterAttached::Canceled);
    EXPECT_FALSE(filter->isActive());

    touch(QEvent::TouchUpdate, {50, 400}, 2300);
    // The window does not record TouchCancel, so this shows only that the leftover move was passed
    // on and not swallowed.
    EXPECT_EQ(window.seen, QVector<QEvent::Type>{QEvent::TouchUpdate});

    QSignalSpy started(filter, &PeekFilter::gestureStarted);
    // A new press clears the cancelled state.
    startSlowSwipe();
    EXPECT_EQ(started.count(), 1);
}

TEST_F(PeekFilterTest, ExtraGestureNeedsTheFingerPastItsThresholdWhenTheTimerEnds)
{
    filter->setExtraGestureThreshold(50);
    filter->setExtraGestureDuration(20);
    QStringList order;
    QObject::connect(filter, &PeekFilter::gestureTriggered, [&] { order << "triggered"; });
    QObject::connect(filter, &PeekFilter::extraGestureTriggered, [&] { order << "extra"; });

    startSlowSwipe();
    // 200 px is well past the threshold of 50, yet the flag stays false until the timer has run
    // out.
    touch(QEvent::TouchUpdate, {25 + 200, 400}, 2200);
    EXPECT_FALSE(filter->extraGestureThresholdExceeded());
    // No events are processed between the move and this line, so the spy cannot miss the timer's
    // change.
    QSignalSpy exceeded(filter, &PeekFilter::extraGestureThresholdExceededChanged);
    ASSERT_TRUE(spinUntil([&] { return exceeded.count() == 1; }, 60000));
    EXPECT_TRUE(filter->extraGestureThresholdExceeded());

    touch(QEvent::TouchEnd, {25 + 200, 400}, 2300);
    // One release gives both signals, the ordinary one first.
    EXPECT_EQ(order, (QStringList{"triggered", "extra"}));
    EXPECT_FALSE(filter->extraGestureThresholdExceeded());
}

TEST_F(PeekFilterTest, FilterGoneMidGestureIsNeverCalledAndTheOthersFinish)
{
    PeekFilter *leaving = addFilter();
    // Two ways to go: this filter is deleted in mid-gesture, the other only leaves the scene and
    // stays alive to be spied on.
    std::unique_ptr<PeekFilter> destroyed(addFilter());
    QSignalSpy triggered(filter, &PeekFilter::gestureTriggered);
    QSignalSpy leavingStarted(leaving, &PeekFilter::gestureStarted);
    QSignalSpy leavingEnded(leaving, &PeekFilter::gestureTriggered);
    QSignalSpy leavingProgress(leaving, &PeekFilter::progressChanged);

    startSlowSwipe();
    // Makes sure that the leaving filter had joined the gesture; otherwise its later silence would
    // prove nothing.
    ASSERT_EQ(leavingStarted.count(), 1);
    destroyed.reset();
    leaving->setParentItem(nullptr);
    // Drops what was announced up to and during the removal, so that only later calls count.
    leavingProgress.clear();
    touch(QEvent::TouchUpdate, {25 + 200, 400}, 2200);
    touch(QEvent::TouchEnd, {25 + 200, 400}, 2300);

    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(leavingProgress.count(), 0);
    EXPECT_EQ(leavingEnded.count(), 0);
    // Without a parent item or QObject parent, nothing else would delete it.
    delete leaving;
}

TEST_F(PeekFilterTest, MouseSwipeRunsTheGestureAndTouchesPassMeanwhile)
{
    QSignalSpy triggered(filter, &PeekFilter::gestureTriggered);
    mouse(QEvent::MouseButtonPress, {5, 400}, 1000);
    EXPECT_TRUE(window.seen.isEmpty());
    // While the mouse drives the gesture, a touch in the strip is passed on at once instead of
    // being held back.
    touch(QEvent::TouchBegin, {5, 400}, 0);
    EXPECT_EQ(window.seen, QVector<QEvent::Type>{QEvent::TouchBegin});

    mouse(QEvent::MouseMove, {30, 400}, 1010);
    // 195 px from the press and 170 px from the previous move, so progress is full whichever point
    // it counts from.
    mouse(QEvent::MouseMove, {200, 400}, 1020);
    EXPECT_TRUE(attached->isActive());
    EXPECT_FLOAT_EQ(filter->progress(), 1);
    mouse(QEvent::MouseButtonRelease, {200, 400}, 1030);
    EXPECT_EQ(triggered.count(), 1);
    // Unlike the end of a touch swipe, the mouse release reaches the window although it ended a
    // gesture.
    EXPECT_EQ(window.seen.last(), QEvent::MouseButtonRelease);
}

TEST_F(PeekFilterTest, WindowSettingsReachOnlyFiltersWithoutTheirOwn)
{
    PeekFilter *own = addFilter();
    own->setThreshold(50);
    attached->setThreshold(200);
    EXPECT_FLOAT_EQ(filter->threshold(), 200);
    EXPECT_FLOAT_EQ(own->threshold(), 50);

    own->setBoundaryWidth(40);
    attached->setBoundaryWidth(30);
    EXPECT_FLOAT_EQ(own->boundaryWidth(), 40);
    // Falls back to the window's current 30, not to a built-in default, and follows the window
    // again from then on, as the change to 35 shows.
    own->resetBoundaryWidth();
    EXPECT_FLOAT_EQ(own->boundaryWidth(), 30);
    attached->setBoundaryWidth(35);
    EXPECT_FLOAT_EQ(own->boundaryWidth(), 35);
    // Never set in this test, so it follows the window's boundary width.
    EXPECT_FLOAT_EQ(attached->keyboardBoundaryWidth(), 35);

    // A quarter turn against the screen puts the filter's left edge on the window's 480 px top.
    own->setTopAcceptMargin(100);
    // Not set, so it spans the filter's whole left edge, here the window's height of 800.
    EXPECT_FLOAT_EQ(own->leftAcceptMargin(), 800);
    own->setOrientation(window.screen()->primaryOrientation() == Qt::PortraitOrientation ? Qt::LandscapeOrientation
                                                                                         : Qt::PortraitOrientation);
    EXPECT_FLOAT_EQ(own->leftAcceptMargin(), 480);
    // A margin set explicitly is not recalculated by the turn.
    EXPECT_FLOAT_EQ(own->topAcceptMargin(), 100);
}

TEST_F(PeekFilterTest, NewRejectMarginWaitsForTheNextInvalidation)
{
    touch(QEvent::TouchBegin, {5, 100}, 500); // lays out the window's areas
    touch(QEvent::TouchEnd, {5, 100}, 510);
    window.seen.clear();

    // Covers y=100, but the areas laid out by the first touch stay in use, so the next press is
    // still held back.
    filter->setLeftRejectMargin(200);
    touch(QEvent::TouchBegin, {5, 100}, 1000);
    EXPECT_TRUE(window.seen.isEmpty());
    touch(QEvent::TouchEnd, {5, 100}, 1010);

    window.seen.clear();
    // A changed boundary height makes the areas be laid out anew; the new reject margin now
    // applies and the press passes at once.
    attached->setBoundaryHeight(30);
    touch(QEvent::TouchBegin, {5, 100}, 2000);
    EXPECT_EQ(window.seen.size(), 1);
}

TEST(GlimmarkDebugTest, EmptyVariableCountsAsUnset)
{
    qputenv("GLIMMARK_TEST_DEBUG_FLAG", "");
    EXPECT_FALSE(GlimmarkDebug::flagFromEnvironment("GLIMMARK_TEST_DEBUG_FLAG"));
    qputenv("GLIMMARK_TEST_DEBUG_FLAG", "1");
    EXPECT_TRUE(GlimmarkDebug::flagFromEnvironment("GLIMMARK_TEST_DEBUG_FLAG"));
    // Keeps the process environment clean for tests that run later.
    qunsetenv("GLIMMARK_TEST_DEBUG_FLAG");
}

} // namespace
