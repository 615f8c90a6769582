/*
 * Watches touch events on their way to the filtered object and derives the touch state from them.
 * A begin stores the position and starts the long-tap timer, updates move the position and rule
 * out a tap, and an end clears the state. The setters emit only on a real change and rely on each
 * other: a new position or a change of the touched state also clears the long tap.
 */
#include "TouchHandler.h"

#include <QTouchEvent>

#include <cmath>

namespace {

constexpr int longTapMs = 400;
// Position changes within this much in both coordinates are no movement.
constexpr qreal stillTolerance = 0.00001;

QPointF firstPointPosition(const QTouchEvent *event)
{
    // Only the first point is followed; an event without points counts as position (0, 0).
    const QList<QTouchEvent::TouchPoint> &points = event->touchPoints();
    return points.isEmpty() ? QPointF() : points.first().scenePos();
}

} // namespace

TouchHandler::TouchHandler(QQuickItem *parent)
    : BaseEventHandler(parent)
{
    connect(this, &BaseEventHandler::filteringChanged, this, &TouchHandler::updateFilteringState);
}

bool TouchHandler::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        handleTouchBegin(static_cast<QTouchEvent *>(event));
        break;
    case QEvent::TouchUpdate:
        handleTouchUpdate(static_cast<QTouchEvent *>(event));
        break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        handleTouchEnd(static_cast<QTouchEvent *>(event));
        break;
    default:
        break;
    }
    return BaseEventHandler::eventFilter(watched, event);
}

void TouchHandler::handleTouchBegin(QTouchEvent *event)
{
    m_moved = false;
    setTouchPos(firstPointPosition(event));
    setContainsTouch(true);
}

void TouchHandler::handleTouchUpdate(QTouchEvent *event)
{
    m_moved = true;
    setTouchPos(firstPointPosition(event));
}

void TouchHandler::handleTouchEnd(QTouchEvent *)
{
    // Has to run before setContainsTouch(false), which clears m_longTap; the other way round,
    // releasing a long tap would count as a tap too.
    if (!m_moved && !m_longTap)
        emit tap();
    setContainsTouch(false);
}

void TouchHandler::setContainsTouch(bool contains)
{
    // A repeated begin during a touch returns here and leaves the running timer alone.
    if (contains == m_containsTouch)
        return;
    setLongTap(false);
    if (contains)
        m_longTapTimer.start(longTapMs, this);
    else
        m_longTapTimer.stop();
    m_containsTouch = contains;
    emit containsTouchChanged();
}

void TouchHandler::setLongTap(bool longTap)
{
    if (longTap == m_longTap)
        return;
    m_longTap = longTap;
    emit longTapChanged();
}

void TouchHandler::setTouchPos(const QPointF &position)
{
    // Compared with the last stored position, so tiny steps add up until they pass the tolerance.
    // From (20, 20), a move to (20.000005, 20) is ignored and 20 stays stored.
    if (std::abs(position.x() - m_touchPos.x()) <= stillTolerance &&
        std::abs(position.y() - m_touchPos.y()) <= stillTolerance)
        return;
    setLongTap(false);
    m_touchPos = position;
    emit touchPosChanged();
}

void TouchHandler::updateFilteringState()
{
    // Once filtering stops, the end of a running touch no longer arrives, so the state is dropped
    // here, without a tap.
    if (isFiltering())
        return;
    m_longTapTimer.stop();
    setContainsTouch(false);
    setLongTap(false);
}

void TouchHandler::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_longTapTimer.timerId()) {
        BaseEventHandler::timerEvent(event);
        return;
    }
    // QBasicTimer repeats until stopped, and one long tap per touch is enough.
    m_longTapTimer.stop();
    setLongTap(true);
}
