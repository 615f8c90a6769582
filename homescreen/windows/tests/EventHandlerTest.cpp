/*
 * Sends made-up touch and mouse events straight to a window and checks what the handlers on its
 * content item report. The fixture's touch() and mouse() build one event each and deliver it
 * synchronously, so expectations can follow at once; only the long tap has to wait for a timer.
 * Signal spies count what a handler emits, and the window counts the presses that get past it.
 */
#include "MouseHandler.h"
#include "TouchHandler.h"

#include "Core/tests/MessageLog.h"

#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuick/private/qquickevents_p_p.h>

namespace {

// A window that counts the mouse presses that reach it past the handlers' filters.
class PressCountingWindow : public QQuickWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        QQuickWindow::mousePressEvent(event);
    }
};

class EventHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QSignalSpy can record a signal's arguments only if their types are registered, and the
        // mouse signals carry this pointer.
        qRegisterMetaType<QQuickMouseEvent *>();
        window.resize(100, 100);
    }

    void touch(QEvent::Type type, QPointF position)
    {
        // Created once and shared by all tests in the process, because a created touch device
        // stays registered with Qt.
        static QTouchDevice *device = QTest::createTouchDevice();
        QTouchEvent::TouchPoint point(1);
        point.setScenePos(position);
        // Both TouchEnd and TouchCancel end up as a released point.
        point.setState(type == QEvent::TouchBegin    ? Qt::TouchPointPressed
                       : type == QEvent::TouchUpdate ? Qt::TouchPointMoved
                                                     : Qt::TouchPointReleased);
        QTouchEvent event(type, device, Qt::NoModifier, point.state(), {point});
        QCoreApplication::sendEvent(&window, &event);
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF position = {10, 10})
    {
        // One position serves as local, window and screen position. button is the one that
        // changed, buttons those held after the event, hence Qt::NoButton for the latter on a
        // release.
        QMouseEvent event(type, position, position, position, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }

    // Outlives the handlers, which are locals of the tests with contentItem as their parent. If
    // the window went first, it would delete objects that live on the stack.
    PressCountingWindow window;
};

TEST_F(EventHandlerTest, TapNeedsATouchWithoutUpdatesAndLongTapATouchHeldStill)
{
    TouchHandler handler(window.contentItem());
    ASSERT_TRUE(handler.isFiltering());
    QSignalSpy tap(&handler, &TouchHandler::tap);

    // Begin and end without an update in between: the one tap of this test, so the later counts
    // stay at 1.
    touch(QEvent::TouchBegin, {5, 5});
    EXPECT_TRUE(handler.containsTouch());
    touch(QEvent::TouchEnd, {5, 5});
    EXPECT_EQ(tap.count(), 1);
    EXPECT_FALSE(handler.containsTouch());

    touch(QEvent::TouchBegin, {5, 5});
    touch(QEvent::TouchUpdate, {5, 5}); // unmoved, still an update
    touch(QEvent::TouchEnd, {5, 5});
    EXPECT_EQ(tap.count(), 1);

    touch(QEvent::TouchBegin, {20, 20});
    // No end has been sent for this touch, so the handler's 400 ms timer can fire while the wait
    // runs; the large number is only an upper limit.
    ASSERT_TRUE(spinUntil([&] { return handler.longTap(); }, 60000));
    // Created after the press, so the jump from (5, 5) to (20, 20) is not counted.
    QSignalSpy positionChanged(&handler, &TouchHandler::touchPosChanged);
    // Moves by 0.000005, half the tolerance of 0.00001, so neither the position nor the long tap
    // may change.
    touch(QEvent::TouchUpdate, {20.000005, 20});
    EXPECT_EQ(positionChanged.count(), 0);
    EXPECT_TRUE(handler.longTap());
    touch(QEvent::TouchCancel, {20, 20});
    EXPECT_EQ(tap.count(), 1);
    EXPECT_FALSE(handler.longTap());
    EXPECT_FALSE(handler.containsTouch());
}

TEST_F(EventHandlerTest, ClickNeedsItsButtonDownBeforeAndDoubleClicksAreOnlyThat)
{
    MouseHandler handler(window.contentItem());
    QSignalSpy pressed(&handler, &MouseHandler::pressed);
    QSignalSpy released(&handler, &MouseHandler::released);
    QSignalSpy clicked(&handler, &MouseHandler::clicked);
    QSignalSpy dblClicked(&handler, &MouseHandler::dblClicked);
    QSignalSpy moved(&handler, &MouseHandler::positionChanged);

    // A release with no press before it is reported as released but must not make a click.
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(clicked.count(), 0);

    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(clicked.count(), 1);

    // Sent without a plain press in front, so the counts of 1 for pressed and clicked must stay as
    // the previous pair left them.
    mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(dblClicked.count(), 1);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(clicked.count(), 1);

    mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {30, 40});
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(handler.position(), QPointF(30, 40));
}

TEST_F(EventHandlerTest, AcceptingTheEventOnlyEarnsAWarning)
{
    MouseHandler handler(window.contentItem());
    QObject::connect(&handler, &MouseHandler::pressed, [](QQuickMouseEvent *event) { event->setAccepted(true); });
    // Starts just before the press, so the single expected line can only come from handling it.
    MessageLog log;

    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);

    // The press reaches the window although the slot accepted the event: a MouseHandler observes
    // and does not consume.
    EXPECT_EQ(window.presses, 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("NOTE: event.accept in MouseHandler has no effect!"));
}

TEST_F(EventHandlerTest, FilteringNoneSilencesTheHandlerUntilItTargetsTheWindowAgain)
{
    MouseHandler handler(window.contentItem());
    QSignalSpy pressed(&handler, &MouseHandler::pressed);
    QSignalSpy filteringChanged(&handler, &BaseEventHandler::filteringChanged);

    handler.setFilteringType(BaseEventHandler::FilteringNone);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(handler.isFiltering());
    EXPECT_EQ(pressed.count(), 0);

    handler.setFilteringType(BaseEventHandler::FilteringWindow);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(handler.isFiltering());
    EXPECT_EQ(pressed.count(), 1);
    // One change for switching off and one for switching back on; the spy was attached after
    // construction, so the initial start of filtering is not in the count.
    EXPECT_EQ(filteringChanged.count(), 2);
}

} // namespace
