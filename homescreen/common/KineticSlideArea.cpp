/*
 * Direct events and those filtered from children both end in handlePress, handleMove and
 * handleRelease. A press restarts the tracker; the first move past the platform's drag distance
 * fixes the direction, and if that direction is allowed the area takes the mouse grab and starts
 * the slide. Later moves only report positions, and the release takes its speed from the tracker's
 * recent samples. Whatever else ends a press, such as a lost grab, a wheel turn or a direction
 * that is not allowed, goes through resetState.
 */
#include "KineticSlideArea.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QStyleHints>

#include <cmath>

namespace {

// A sample older than this at release means the pointer had come to rest, so the speed is 0.
constexpr qint64 RestMs = 100;
// Samples this young are skipped, so the speed is not divided by a tiny or zero time.
constexpr qint64 MinimumAgeMs = 10;

float startDragDistance()
{
    return float(QGuiApplication::styleHints()->startDragDistance());
}

} // namespace

KineticSlideArea::KineticSlideArea(QQuickItem *parent)
    : KineticSlideArea(MotionTracker::Clock(), parent)
{
}

KineticSlideArea::KineticSlideArea(MotionTracker::Clock clock, QQuickItem *parent)
    : QQuickItem(parent)
    , m_tracker(std::make_unique<MotionTracker>(std::move(clock)))
{
    // Queued connections and signal spies carry the direction by its meta-type.
    static const int directionType = qRegisterMetaType<KineticSlideArea::Direction>();
    Q_UNUSED(directionType)
    setAcceptedMouseButtons(Qt::LeftButton);
    // Without this, childMouseEventFilter would not be called and slides over children would go
    // unnoticed.
    setFiltersChildMouseEvents(true);
}

KineticSlideArea::~KineticSlideArea() = default;

void KineticSlideArea::setAllowedDirections(Directions directions)
{
    if (directions == m_allowedDirections)
        return;
    m_allowedDirections = directions;
    emit allowedDirectionsChanged();
}

void KineticSlideArea::setIsPressed(bool pressed)
{
    if (pressed == m_isPressed)
        return;
    m_isPressed = pressed;
    emit isPressedChanged();
}

// State is cleared before the signals go out, so their handlers find the area idle. Without a
// press nothing is emitted, which lets other paths call this again without a second `released`.
void KineticSlideArea::resetState(bool silent)
{
    m_slideDirection = DirectionNone;
    m_sliding = false;
    if (m_isPressed) {
        m_isPressed = false;
        if (!silent)
            emit released();
        emit isPressedChanged();
    }
    setKeepMouseGrab(false);
}

QPointF KineticSlideArea::eventPosition(const QMouseEvent *event) const
{
    return mapFromScene(event->localPos());
}

// A grabber that does not insist on keeping the grab does not count, so a slide can still take
// over from it.
bool KineticSlideArea::otherItemKeepsGrab() const
{
    const QQuickWindow *view = window();
    if (!view)
        return false;
    const QQuickItem *grabber = view->mouseGrabberItem();
    return grabber && grabber != this && grabber->keepMouseGrab();
}

// A second press while one is held, as when a child ignores the press the filter has already seen,
// restarts the timing and origin but emits nothing.
bool KineticSlideArea::handlePress(const QPointF &position)
{
    if (!isVisible() || otherItemKeepsGrab())
        return false;
    m_tracker->restart();
    m_tracker->addSample(position);
    m_pressPosition = position;
    if (!m_isPressed) {
        m_isPressed = true;
        emit pressed();
        emit isPressedChanged();
    }
    return true;
}

// The result tells the child filter whether to swallow the move, so it is true only while a slide
// runs.
bool KineticSlideArea::handleMove(const QPointF &position)
{
    if (!isVisible() || !m_isPressed)
        return m_sliding;
    if (otherItemKeepsGrab()) {
        resetState(false);
        return false;
    }
    m_tracker->addSample(position);
    if (m_slideDirection == DirectionNone) {
        const float distance = startDragDistance();
        const float dy = float(position.y() - m_pressPosition.y());
        const float dx = float(position.x() - m_pressPosition.x());
        // Vertical is tested first and wins on diagonals: with a drag distance of 10, dx 30 and dy
        // -12 give DirectionUp.
        Direction direction = DirectionNone;
        if (dy < 0 && -dy > distance)
            direction = DirectionUp;
        else if (dy > 0 && dy > distance)
            direction = DirectionDown;
        else if (dx < 0 && -dx > distance)
            direction = DirectionLeft;
        else if (dx > 0 && dx > distance)
            direction = DirectionRight;
        else
            return m_sliding;
        // With DirectionVertical (3) allowed, DirectionRight (4) masks to 0: the press ends and
        // further moves are ignored until the next press.
        m_slideDirection = Direction(int(direction & m_allowedDirections));
        if (m_slideDirection == DirectionNone) {
            resetState(false);
            return false;
        }
    }
    if (m_sliding) {
        emit positionChanged(position);
    } else {
        grabMouse();
        setKeepMouseGrab(true);
        m_sliding = true;
        emit slideStarted(position, m_slideDirection);
    }
    return m_sliding;
}

// Walks from the newest sample back to the first that is both old and far enough, in pixels per
// millisecond, positive for down or right. With a drag distance of 10 and a release at y 200, a
// sample 5 ms old is too young, one 20 ms old at y 192 too near, and one 40 ms old at y 170 gives
// 30 / 40 = 0.75.
float KineticSlideArea::releaseSpeed(const QPointF &position) const
{
    const bool vertical = m_slideDirection == DirectionDown || m_slideDirection == DirectionUp;
    const double distance = startDragDistance();
    const qint64 now = m_tracker->elapsed();
    const auto &samples = m_tracker->samples();
    for (auto sample = samples.crbegin(); sample != samples.crend(); ++sample) {
        const qint64 age = now - sample->time;
        const double delta = vertical ? position.y() - sample->position.y() : position.x() - sample->position.x();
        if (age > RestMs)
            return 0;
        if (age > MinimumAgeMs && std::abs(delta) > distance)
            return float(delta / double(age));
    }
    return 0;
}

void KineticSlideArea::handleRelease(const QPointF &position)
{
    if (m_isPressed) {
        const bool wasSliding = m_sliding;
        // Cleared before ungrabMouse, whose ungrab event leads to resetState; that would otherwise
        // emit `released` a second time.
        m_isPressed = false;
        if (wasSliding) {
            emit slideFinished(position, releaseSpeed(position));
            ungrabMouse();
            setKeepMouseGrab(false);
        }
        emit released();
        emit isPressedChanged();
    }
    resetState(false);
}

void KineticSlideArea::mousePressEvent(QMouseEvent *event)
{
    if (handlePress(eventPosition(event)))
        setKeepMouseGrab(true);
}

void KineticSlideArea::mouseMoveEvent(QMouseEvent *event)
{
    handleMove(eventPosition(event));
}

void KineticSlideArea::mouseReleaseEvent(QMouseEvent *event)
{
    handleRelease(eventPosition(event));
}

void KineticSlideArea::mouseUngrabEvent()
{
    resetState(false);
}

void KineticSlideArea::wheelEvent(QWheelEvent *event)
{
    if (m_isPressed)
        resetState(false);
    emit scroll(QPointF(event->pixelDelta()));
}

// Presses and releases are observed but still reach the child; only moves are withheld, once a
// slide runs.
bool KineticSlideArea::childMouseEventFilter(QQuickItem *item, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (!item->keepMouseGrab() || !item->isEnabled())
            handlePress(eventPosition(static_cast<QMouseEvent *>(event)));
        return false;
    case QEvent::MouseButtonRelease:
        handleRelease(eventPosition(static_cast<QMouseEvent *>(event)));
        return false;
    case QEvent::MouseMove:
        // An enabled child that keeps the grab, such as a slider being dragged, has its moves to
        // itself.
        if (item->keepMouseGrab() && item->isEnabled())
            return false;
        return handleMove(eventPosition(static_cast<QMouseEvent *>(event)));
    case QEvent::UngrabMouse: {
        const QQuickItem *grabber = window() ? window()->mouseGrabberItem() : nullptr;
        // The press ends only if some other item took the grab; this area taking it from a child
        // is how a slide starts.
        if (grabber && grabber != this)
            resetState(false);
        return false;
    }
    default:
        return false;
    }
}
