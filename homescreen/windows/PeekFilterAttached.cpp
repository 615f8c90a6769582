/*
 * Filters the input events of one window and turns a drag that begins on an edge strip into a
 * gesture of the matching PeekFilter items. A press on a strip moves the state to Capturing, in
 * which events are held back from the window. Moves then either pick a direction and make the
 * gesture Active, or lead to Ignoring, which replays the held events. A release finishes the
 * active filters, while a cancel drops everything. Mouse and touch share the direction, state and
 * replay code, with m_mouseCaptured keeping touch out during a mouse drag. Setters only mark the
 * strips stale; the next press rebuilds them.
 */
#include "PeekFilterAttached.h"

#include "GlimmarkDebug.h"

#include <Kvarda/Theme.h>

#include <QDebug>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QQmlInfo>
#include <QQuickWindow>
#include <QScreen>
#include <QStyleHints>
#include <QTouchEvent>
#include <qqml.h>

namespace {

// Direction i moves away from window edge i (left, top, right, bottom).
const QPointF directions[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// Turns an edge index into its flag, for example 3 into 8 (Bottom). The index must be 0 to 3.
PeekFilter::Area areaOf(int index)
{
    return PeekFilter::Area(1 << index);
}

// With one of the unit directions as an argument this gives the signed distance moved along it:
// (30, 5) gives 30 for direction 0 and -30 for direction 2.
float dot(QPointF a, QPointF b)
{
    return float(a.x() * b.x() + a.y() * b.y());
}

const char *stateWord(Qt::TouchPointState state)
{
    switch (state) {
    case Qt::TouchPointPressed:
        return " pressed";
    case Qt::TouchPointMoved:
        return " moved";
    case Qt::TouchPointStationary:
        return " stationary";
    default:
        return " released";
    }
}

QString pointText(QPointF point)
{
    return QStringLiteral("(%1,%2)").arg(point.x()).arg(point.y());
}

QString touchEventText(const QTouchEvent *event)
{
    QString text =
        QStringLiteral("QTouchEvent(") +
        QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())) +
        QStringLiteral(" states: %1, %2 points: ").arg(int(event->touchPointStates())).arg(event->touchPoints().size());
    QStringList points;
    for (const QTouchEvent::TouchPoint &point : event->touchPoints()) {
        const QSizeF diameters = point.ellipseDiameters();
        // The point's position is the centre of the contact ellipse, so half the diameters are
        // taken off to get the top left corner.
        const QRectF rect(point.pos() - QPointF(diameters.width() / 2, diameters.height() / 2), diameters);
        points << QString::number(point.id()) + QLatin1String(stateWord(point.state())) +
                      QStringLiteral(" rect(%1,%2 %3x%4)")
                          .arg(rect.x())
                          .arg(rect.y())
                          .arg(rect.width())
                          .arg(rect.height()) +
                      QStringLiteral(" pressure(%1)").arg(point.pressure()) +
                      QStringLiteral(" velocity(%1,%2)").arg(point.velocity().x()).arg(point.velocity().y()) +
                      QStringLiteral(" pos") + pointText(point.pos()) + QStringLiteral(" lastpos") +
                      pointText(point.lastPos()) + QStringLiteral(" startpos") + pointText(point.startPos());
    }
    return text + points.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// The window becomes the QObject parent and so owns this object. The velocity limit is in pixels
// per second and scales with the theme's pixel ratio: 120 at a ratio of 1, 240 at 2.
PeekFilterAttached::PeekFilterAttached(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
    , m_dragDistance(QGuiApplication::styleHints()->startDragDistance())
    , m_velocityLimit(float(120 * Kvarda::Theme::instance()->pixelRatio()))
{
    // Puts this object ahead of the window's own handlers, which is what lets it hold events back
    // by returning true.
    window->installEventFilter(this);
    connect(window, &QWindow::widthChanged, this, &PeekFilterAttached::sizeChanged);
    connect(window, &QWindow::heightChanged, this, &PeekFilterAttached::sizeChanged);
    if (QScreen *screen = window->screen())
        connect(screen, &QScreen::primaryOrientationChanged, this, &PeekFilterAttached::primaryOrientationChanged);
}

PeekFilterAttached::~PeekFilterAttached() = default;

void PeekFilterAttached::setThreshold(float threshold)
{
    if (threshold == m_threshold)
        return;
    m_threshold = threshold;
    if (m_state == Active)
        qmlInfo(this) << "Changing gesture threshold while active -- unspecified behavior";
    emit thresholdChanged();
    // The loop walks a copy of the list, because a slot run by a filter's change signal may add or
    // remove filters. The QPointers turn null for filters destroyed meanwhile, hence the check.
    for (const QPointer<PeekFilter> &filter : FilterList(m_filters)) {
        if (filter && !filter->m_thresholdExplicit)
            filter->setThreshold(threshold, false);
    }
}

void PeekFilterAttached::setBoundaryWidth(float width)
{
    if (width == m_boundaryWidth)
        return;
    m_boundaryWidth = width;
    if (m_state == Active)
        qmlInfo(this) << "Changing gesture boundary width while active -- unspecified behavior";
    // Marked stale before the signal, so that the strips are rebuilt on the next press whatever
    // the slots do.
    invalidate();
    emit boundaryWidthChanged();
    for (const QPointer<PeekFilter> &filter : FilterList(m_filters)) {
        if (filter && !filter->m_boundaryWidthExplicit)
            filter->setBoundaryWidth(width, false);
    }
    // Until a keyboard boundary is set by hand, both follow the general boundaries. One flag
    // covers the pair, so setting only the keyboard width also stops the keyboard height from
    // following.
    if (!m_keyboardBoundariesExplicit) {
        if (m_keyboardBoundaryWidth != width) {
            m_keyboardBoundaryWidth = width;
            emit keyboardBoundaryWidthChanged();
        }
    } else if (m_keyboardBoundaryWidth > width) {
        qWarning() << "boundaryWidth < keyboardBoundaryWidth is unsupported. keyboardBoundaryWidth will be ignored.";
    }
}

void PeekFilterAttached::setBoundaryHeight(float height)
{
    if (height == m_boundaryHeight)
        return;
    m_boundaryHeight = height;
    if (m_state == Active)
        qmlInfo(this) << "Changing gesture boundary height while active -- unspecified behavior";
    invalidate();
    emit boundaryHeightChanged();
    for (const QPointer<PeekFilter> &filter : FilterList(m_filters)) {
        if (filter && !filter->m_boundaryHeightExplicit)
            filter->setBoundaryHeight(height, false);
    }
    if (!m_keyboardBoundariesExplicit) {
        if (m_keyboardBoundaryHeight != height) {
            m_keyboardBoundaryHeight = height;
            emit keyboardBoundaryHeightChanged();
        }
    } else if (m_keyboardBoundaryHeight > height) {
        qWarning() << "boundaryHeight < keyboardBoundaryHeight is unsupported. keyboardBoundaryHeight will be ignored.";
    }
}

// The flag is read only when a press or touch begins, so switching it off does not stop a gesture
// that is already running.
void PeekFilterAttached::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

void PeekFilterAttached::setOrientation(Qt::ScreenOrientation orientation)
{
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    emit orientationChanged();
    invalidate();
    for (const QPointer<PeekFilter> &filter : FilterList(m_filters)) {
        if (filter && !filter->m_orientationExplicit)
            filter->setOrientation(orientation, false);
    }
}

// Negative delays are ignored. A new value takes effect with the next capture, since a timer that
// is already running keeps the interval it was started with.
void PeekFilterAttached::setPressDelay(int milliseconds)
{
    if (milliseconds < 0 || milliseconds == m_pressDelay)
        return;
    m_pressDelay = milliseconds;
    emit pressDelayChanged();
}

void PeekFilterAttached::setKeyboardHeight(float height)
{
    if (height == m_keyboardHeight)
        return;
    m_keyboardHeight = height;
    invalidate();
    emit keyboardHeightChanged();
}

void PeekFilterAttached::setKeyboardBoundaryWidth(float width)
{
    // Set before the equality test, so that even assigning the current value pins it against later
    // changes of the general boundary.
    m_keyboardBoundariesExplicit = true;
    if (width == m_keyboardBoundaryWidth)
        return;
    m_keyboardBoundaryWidth = width;
    invalidate();
    emit keyboardBoundaryWidthChanged();
    if (width > m_boundaryWidth)
        qWarning() << "keyboardBoundaryWidth > boundaryWidth is unsupported. keyboardBoundaryWidth will be ignored.";
}

void PeekFilterAttached::setKeyboardBoundaryHeight(float height)
{
    m_keyboardBoundariesExplicit = true;
    if (height == m_keyboardBoundaryHeight)
        return;
    m_keyboardBoundaryHeight = height;
    invalidate();
    emit keyboardBoundaryHeightChanged();
    if (height > m_boundaryHeight)
        qWarning() << "keyboardBoundaryHeight > boundaryHeight is unsupported. keyboardBoundaryHeight will be ignored.";
}

// The list holds QPointers and takes no ownership. Duplicates are not checked: a filter added
// twice would be started twice by one swipe.
void PeekFilterAttached::addFilter(PeekFilter *filter)
{
    m_filters.append(filter);
    invalidate();
}

void PeekFilterAttached::removeFilter(PeekFilter *filter)
{
    // A filter that goes mid-gesture leaves the gesture as well: it is never called again.
    m_filters.removeAll(filter);
    m_activeFilters.removeAll(filter);
    // The edge lists are rebuilt only on the next press, but a capture under way still reads them
    // when it becomes active, so the filter has to leave them at once.
    for (FilterList &edge : m_edgeFilters)
        edge.removeAll(filter);
    invalidate();
}

// Only sets a flag. The rebuild waits for updateGeometry at the next press, so the strips stay
// fixed during a gesture and a series of property changes costs one rebuild.
void PeekFilterAttached::invalidate()
{
    m_geometryInvalid = true;
}

void PeekFilterAttached::primaryOrientationChanged(Qt::ScreenOrientation)
{
    invalidate();
}

void PeekFilterAttached::sizeChanged()
{
    invalidate();
    for (const QPointer<PeekFilter> &filter : FilterList(m_filters)) {
        if (filter)
            filter->resetImplicitAcceptMargins(m_window);
    }
}

// Ends the gesture without giving the held events back to the window. The state stays Canceled
// until a later press, and touch updates arriving in between are passed through to the window.
void PeekFilterAttached::cancelGesture()
{
    if (m_state == Active)
        cancelActiveFilters();
    m_touchId = -1;
    m_heldBack.clear();
    setState(Canceled);
}

bool PeekFilterAttached::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (GlimmarkDebug::touch()) {
        if (type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd)
            qDebug().noquote() << touchEventText(static_cast<QTouchEvent *>(event)) << "state:" << int(m_state)
                               << m_window;
        else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                 type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove || type == QEvent::TouchCancel)
            qDebug() << event << m_window;
    }

    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return handleMouseButton(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove:
        // Only moves of a captured drag are consumed. Replayed events, and moves after the capture
        // was given up, go on to the window.
        if (m_replaying || !m_mouseCaptured || (m_state != Capturing && m_state != Active))
            return false;
        handleMouseMove(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // While the mouse is captured, touch events are left alone, because both would otherwise
        // drive the same state.
        return !m_mouseCaptured && handleTouch(static_cast<QTouchEvent *>(event));
    default:
        return QObject::eventFilter(watched, event);
    }
}

bool PeekFilterAttached::handleMouseButton(QMouseEvent *event)
{
    if (m_replaying)
        return false;
    const bool press = event->type() == QEvent::MouseButtonPress;
    if (m_state == Idle || m_state == Canceled) {
        if (!press || !handleMousePress(event))
            return false;
        m_mouseCaptured = true;
        setState(Capturing);
        return true;
    }
    if (!m_mouseCaptured || press)
        return false;
    // Cleared before setState, which may replay the held press. The release itself is not
    // consumed, so after a capture that never became a swipe the window gets the press and then
    // this release, a complete click.
    m_mouseCaptured = false;
    if (m_state == Active) {
        updateGesture(event->localPos() - m_mousePressPosition);
        finishActiveFilters();
    }
    setState(Idle);
    return false;
}

bool PeekFilterAttached::handleMousePress(QMouseEvent *event)
{
    if (!m_enabled)
        return false;
    updateGeometry();
    m_areasHit = hitTest(event->localPos(), "Mouse press test contains:", GlimmarkDebug::mouse());
    m_pressTime = event->timestamp();
    m_directionVector = QPointF();
    if (!m_areasHit)
        return false;
    // Mouse events carry no start position of their own, so it is kept here as the origin for the
    // later deltas; touch points bring theirs along.
    m_mousePressPosition = event->localPos();
    auto *copy = new QMouseEvent(event->type(), event->localPos(), event->windowPos(), event->screenPos(),
                                 event->button(), event->buttons(), event->modifiers(), event->source());
    // The constructor does not take a timestamp, so it is copied over to give the replayed press
    // its original time.
    copy->setTimestamp(event->timestamp());
    holdBack(copy);
    return true;
}

void PeekFilterAttached::handleMouseMove(QMouseEvent *event)
{
    // Moves are consumed but not held back, so a replay after a mouse capture consists of the
    // press alone.
    const QPointF delta = event->localPos() - m_mousePressPosition;
    if (m_state == Capturing)
        directionStep(delta, event->timestamp(), m_mousePressPosition, GlimmarkDebug::mouse());
    if (m_state == Active)
        updateGesture(delta);
}

bool PeekFilterAttached::handleTouch(QTouchEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (m_state == Canceled)
            setState(Idle);
        break;
    case QEvent::TouchUpdate:
        if (m_state == Idle)
            return true;
        if (m_state == Canceled)
            return false;
        break;
    case QEvent::TouchEnd:
        // The touch ignored since its start or since a failed capture is over. Returning to Idle
        // lets the next touch be examined, and the window still receives the end.
        if (m_state == Ignoring) {
            setState(Idle);
            return false;
        }
        if (m_state != Capturing && m_state != Active)
            return false;
        break;
    // The filters are canceled while the state is still Active. The cancel event then goes on to
    // the window.
    default: // a touch cancel
        if (m_state == Active)
            cancelActiveFilters();
        setState(Canceled);
        return false;
    }

    // During a replay the state is still Capturing, so replayed events get through the switch
    // unchanged and leave here, towards the window.
    if (m_replaying)
        return false;
    int pressed = 0;
    for (const QTouchEvent::TouchPoint &point : event->touchPoints()) {
        // Released points are still listed in the event that reports them, so they are left out of
        // the count of fingers that are down.
        if (point.state() != Qt::TouchPointReleased)
            ++pressed;
    }
    setActiveTouches(pressed);
    return m_state != Ignoring && handleTouchEvent(event);
}

bool PeekFilterAttached::handleTouchEvent(QTouchEvent *event)
{
    const QEvent::Type type = event->type();
    // Copied before the event is judged, so if this very event ends the capture it is part of the
    // replay. The begin is copied further down, once it is known to hit a strip.
    if (type != QEvent::TouchBegin && m_state == Capturing) {
        auto *copy =
            new QTouchEvent(type, event->device(), event->modifiers(), event->touchPointStates(), event->touchPoints());
        copy->setWindow(event->window());
        copy->setTarget(event->target());
        copy->setTimestamp(event->timestamp());
        holdBack(copy);
    }

    const QList<QTouchEvent::TouchPoint> &points = event->touchPoints();
    const QTouchEvent::TouchPoint *followed = nullptr;
    for (const QTouchEvent::TouchPoint &point : points) {
        if (point.id() == m_touchId)
            followed = &point;
    }

    switch (type) {
    case QEvent::TouchBegin: {
        // A touch that begins with several fingers is not a swipe. Ignoring lasts until its end,
        // so the remaining updates pass to the window as well.
        if (!m_enabled || points.size() != 1) {
            setState(Ignoring);
            return false;
        }
        const QTouchEvent::TouchPoint &point = points.first();
        updateGeometry();
        m_areasHit = hitTest(point.pos(), "Touch begin test contains:", GlimmarkDebug::touch());
        m_pressTime = event->timestamp();
        m_touchId = point.id();
        m_directionVector = QPointF();
        setState(m_areasHit ? Capturing : Ignoring);
        if (m_state != Capturing)
            return false;
        auto *copy = new QTouchEvent(type, event->device(), event->modifiers(), event->touchPointStates(), points);
        copy->setWindow(event->window());
        copy->setTarget(event->target());
        copy->setTimestamp(event->timestamp());
        holdBack(copy);
        return true;
    }
    case QEvent::TouchUpdate: {
        // A second finger during the capture gives the touch back to the window. This update was
        // already replayed from its copy, so true is returned to avoid delivering it twice. Once
        // the gesture is active, further fingers are tolerated.
        if (m_state == Capturing && points.size() != 1) {
            setState(Ignoring);
            return true;
        }
        // Other fingers are still down but the one that started the swipe is gone. The filters are
        // set back to 0 and stay active until the touch ends.
        if (!followed) {
            for (const QPointer<PeekFilter> &filter : FilterList(m_activeFilters)) {
                if (filter)
                    filter->updateGesture(0, 0);
            }
            return true;
        }
        const QPointF delta = followed->pos() - followed->startPos();
        if (m_state == Capturing)
            directionStep(delta, event->timestamp(), followed->startPos(), GlimmarkDebug::touch());
        if (m_state == Active)
            updateGesture(delta);
        return true;
    }
    case QEvent::TouchEnd:
        // The final position is applied first, so that the filters decide on the end of the swipe
        // with the latest distance. From Capturing, setState(Idle) replays the whole touch, its
        // end included.
        if (m_state == Active) {
            if (followed)
                updateGesture(followed->pos() - followed->startPos());
            finishActiveFilters();
        }
        setState(Idle);
        return true;
    default:
        return true;
    }
}

// Recognition takes two moves: the first that goes far enough picks the direction, and the next
// one activates the gesture. The caller then sends the distance of that second move straight away.
void PeekFilterAttached::directionStep(QPointF delta, ulong timestamp, QPointF pressPosition, bool debug)
{
    if (m_directionIndex < 0) {
        // Directions are tried in index order and the first to reach the drag distance decides.
        // With a distance of 10, a delta of (12, 15) counts as direction 0, and if the left edge
        // was not hit the capture ends.
        for (int d = 0; d < 4; ++d) {
            const float projection = dot(directions[d], delta);
            if (projection < m_dragDistance)
                continue;
            if (!(m_areasHit & areaOf(d))) {
                // Moved off along or away from every edge that was hit.
                setState(Ignoring);
                return;
            }
            m_directionIndex = d;
            // Timestamps are in milliseconds, hence the factor of 1000. With a limit of 120, 12
            // pixels in 200 ms are 60 per second, so the offset is 12; 30 pixels in 100 ms are 300
            // per second and the offset is 0.
            const float velocity = projection / float(ulong(timestamp - m_pressTime)) * 1000;
            m_activationOffset = velocity < m_velocityLimit ? projection : 0;
            if (debug)
                qDebug() << "Activation threshold:" << m_activationOffset << "velocity:" << velocity
                         << "velocity limit:" << m_velocityLimit;
            return;
        }
        return;
    }

    const int d = m_directionIndex;
    const PeekFilter::Area windowArea = PeekFilter::Area(int(m_areasHit & areaOf(d)));
    m_directionVector = directions[d];
    // Activation comes before the filters start, so listeners of activeChanged run while no filter
    // is in the active list yet. It also discards the held events, which the window will not see.
    setState(Active);
    for (const QPointer<PeekFilter> &filter : FilterList(m_edgeFilters[d])) {
        if (!filter)
            continue;
        // The hit test at the press used one bounding rectangle per edge for all filters, so each
        // filter's own two strips are checked here.
        const bool first = filter->m_areaRects[2 * d].contains(pressPosition);
        const bool second = filter->m_areaRects[2 * d + 1].contains(pressPosition);
        if (debug)
            qDebug() << "Capturing test contains:" << first << second << pressPosition;
        if (!first && !second)
            continue;
        m_activeFilters.append(filter);
        // Adding the rotation turns the window edge into the filter's: with a rotation of 3 and d
        // = 2, the right window edge is (3 + 2) % 4 = 1, the filter's top.
        filter->startGesture(areaOf((filter->m_rotation + d) % 4), windowArea, pressPosition);
    }
}

void PeekFilterAttached::updateGesture(QPointF delta)
{
    const float distance = dot(delta, m_directionVector);
    for (const QPointer<PeekFilter> &filter : FilterList(m_activeFilters)) {
        if (filter)
            filter->updateGesture(distance, m_activationOffset);
    }
}

void PeekFilterAttached::finishActiveFilters()
{
    // Each filter is taken out before it is called, so a slot that removes filters or cancels the
    // gesture cannot disturb the loop or end the same filter again.
    while (!m_activeFilters.isEmpty()) {
        const QPointer<PeekFilter> filter = m_activeFilters.takeFirst();
        if (filter)
            filter->finishGesture();
    }
}

void PeekFilterAttached::cancelActiveFilters()
{
    while (!m_activeFilters.isEmpty()) {
        const QPointer<PeekFilter> filter = m_activeFilters.takeFirst();
        if (filter)
            filter->cancelGesture();
    }
}

// Rebuilds the strips in window coordinates when they are stale. Both press handlers call it
// before the hit test, which relies on its results.
void PeekFilterAttached::updateGeometry()
{
    if (!m_geometryInvalid)
        return;
    m_geometryInvalid = false;
    const float w = m_window->width();
    const float h = m_window->height();
    for (int i = 0; i < 4; ++i) {
        m_edgeFilters[i].clear();
        QRectF area;
        for (const QPointer<PeekFilter> &filter : qAsConst(m_filters)) {
            if (!filter)
                continue;
            const int v = filter->rotationValue(m_window);
            filter->m_rotation = v % 4;
            // f is the filter's edge that lies on window edge i. With v = 5 and i = 0 it is 1, so
            // the left window edge uses the filter's top margins and its boundary height as depth.
            const int f = (v + i) % 4;
            const float depth = f % 2 ? filter->boundaryHeight() : filter->boundaryWidth();
            const float length = i % 2 ? w : h;
            // Start and end are clamped to the edge. On a left edge 800 long, a reject margin of
            // 50 and an accept margin of 200 give a stretch of 150, so the strips cover 50 to 200
            // and 600 to 750.
            const float start = qMax(qMin(length, filter->rejectMargin(f)), 0.0f);
            const float end = qMax(qMin(length - start, filter->acceptMargin(f)), 0.0f);
            const float stretch = end - start;
            QRectF &first = filter->m_areaRects[2 * i];
            QRectF &second = filter->m_areaRects[2 * i + 1];
            switch (i) {
            case PeekFilter::LeftIndex:
                first = QRectF(0, start, depth, stretch);
                second = QRectF(0, h - end, depth, stretch);
                break;
            case PeekFilter::TopIndex:
                first = QRectF(start, 0, stretch, depth);
                second = QRectF(w - end, 0, stretch, depth);
                break;
            case PeekFilter::RightIndex:
                first = QRectF(w - depth, start, depth, stretch);
                second = QRectF(w - depth, h - end, depth, stretch);
                break;
            default:
                first = QRectF(start, h - depth, stretch, depth);
                second = QRectF(w - end, h - depth, stretch, depth);
            }
            // The rectangles are stored for disabled filters too, but only enabled ones enter the
            // edge list and the window area. An edge without such filters keeps a null area, which
            // contains no point.
            if (filter->isEnabled() && filter->isAreaEnabled(areaOf(f))) {
                m_edgeFilters[i].append(filter);
                // united() gives the bounding rectangle, so the gap between the two strips is
                // covered as well. This is a coarse first test; directionStep does the exact one.
                area = area.united(first).united(second);
            }
        }
        m_windowAreas[i] = area;
    }

    const int k = int(m_keyboardHeight);
    const int bw = int(m_keyboardBoundaryWidth);
    const int bh = int(m_keyboardBoundaryHeight);
    // The keyboard lies on a different window edge for each orientation. Its rectangle is inset by
    // the keyboard boundaries, leaving a border at the window edges where a swipe can still begin.
    switch (m_orientation) {
    case Qt::InvertedPortraitOrientation:
        m_keyboardRect = QRectF(bw, bh, int(w - 2 * bw), k - bh);
        break;
    case Qt::LandscapeOrientation:
        m_keyboardRect = QRectF(bh, bw, k - bh, int(h - 2 * bw));
        break;
    case Qt::InvertedLandscapeOrientation:
        m_keyboardRect = QRectF(int(w - k), bw, k - bh, int(h - 2 * bw));
        break;
    default:
        m_keyboardRect = QRectF(bw, int(h - k), int(w - 2 * bw), k - bh);
    }
}

PeekFilter::Areas PeekFilterAttached::hitTest(QPointF position, const char *debugText, bool debug)
{
    PeekFilter::Areas hit;
    const QMetaEnum areaNames = QMetaEnum::fromType<PeekFilter::Area>();
    for (int i = 0; i < 4; ++i) {
        const bool contains = m_windowAreas[i].contains(position);
        if (debug)
            qDebug() << debugText << contains << "area:" << areaNames.valueToKey(areaOf(i));
        if (contains)
            hit |= areaOf(i);
    }
    // A press on the keyboard belongs to it, whatever strips it hit. The size checks matter
    // because QRectF::contains accepts negative sizes: with no keyboard and a boundary of 24, the
    // portrait rectangle has height -24 and would cover the bottom 24 pixels.
    if (m_keyboardRect.width() > 0 && m_keyboardRect.height() > 0 && m_keyboardRect.contains(position))
        return {};
    return hit;
}

void PeekFilterAttached::holdBack(QEvent *copy)
{
    copy->setAccepted(true);
    // The list owns the copies through unique_ptr, since the original events last only for their
    // delivery.
    m_heldBack.emplace_back(copy);
}

void PeekFilterAttached::handBack()
{
    // Moved to a local list, so that a nested call cannot alter it while it is being sent. The
    // copies are freed on return, even if the loop stops early.
    auto events = std::move(m_heldBack);
    m_heldBack.clear();
    m_replaying = true;
    for (const std::unique_ptr<QEvent> &event : events) {
        // sendEvent delivers at once and leaves ownership here. The events pass through this
        // filter again, where m_replaying lets them through.
        QCoreApplication::sendEvent(m_window, event.get());
        const bool opens = event->type() == QEvent::TouchBegin || event->type() == QEvent::MouseButtonPress;
        // If nothing in the window accepted the press or touch begin, the events that follow it
        // are not delivered either.
        if (opens && !event->isAccepted())
            break;
    }
    m_replaying = false;
}

void PeekFilterAttached::setActiveTouches(int count)
{
    if (count == m_activeTouches)
        return;
    m_activeTouches = count;
    emit activeTouchesChanged();
}

// All transitions go through here, which keeps the delay timer, the held events and the signals in
// step with the state. Setting the current state again does nothing.
void PeekFilterAttached::setState(FilterState state)
{
    if (state == m_state)
        return;
    const FilterState old = m_state;
    if (state == Active || state == Capturing) {
        if (state == Capturing) {
            // No direction is chosen yet; -1 makes directionStep search for one. The timer limits
            // how long the events may be held.
            m_directionIndex = -1;
            m_pressDelayTimer.start(m_pressDelay, this);
        } else if (old == Capturing) {
            m_pressDelayTimer.stop();
            m_heldBack.clear();
        }
        m_state = state;
        if (state == Active || old == Active)
            emit activeChanged();
        return;
    }

    // This runs before m_state changes, and has to: with Idle already set, handleTouch would
    // swallow the replayed updates, and with Ignoring a replayed touch end would change the state.
    // A cancel drops the events instead.
    if (old == Capturing) {
        m_pressDelayTimer.stop();
        if (state == Canceled)
            m_heldBack.clear();
        else
            handBack();
    }
    m_state = state;
    // Ignoring keeps the count, as the fingers are still down and are still being counted.
    if ((state == Idle || state == Canceled) && m_activeTouches > 0)
        setActiveTouches(0);
    if (old == Active)
        emit activeChanged();
}

// The press delay ran out before a swipe was recognised, so a long press reaches the window:
// Ignoring replays what was held, and the rest of the input passes through.
void PeekFilterAttached::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pressDelayTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_pressDelayTimer.stop();
    if (m_state == Capturing)
        setState(Ignoring);
}
