/*
 * Implements one edge-gesture filter of a window: its settings, its progress and the signals QML
 * sees. On entering a window it joins the PeekFilterAttached shared by that window's filters and
 * takes over the settings that were not given explicitly. A gesture runs through startGesture,
 * updateGesture, and then finishGesture or cancelGesture. Progress is the travelled distance as a
 * share of the threshold. A second, extra gesture needs both a longer distance and a minimum
 * duration, measured by a timer.
 */
#include "PeekFilter.h"

#include "GlimmarkDebug.h"
#include "PeekFilterAttached.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlInfo>
#include <QQuickWindow>
#include <QScreen>
#include <QtMath>

namespace {

// Counts quarter turns from 0 to 3 so that two orientations can be subtracted; portrait and
// unlisted values give 0.
int quarterTurns(Qt::ScreenOrientation orientation)
{
    switch (orientation) {
    case Qt::LandscapeOrientation:
        return 3;
    case Qt::InvertedPortraitOrientation:
        return 2;
    case Qt::InvertedLandscapeOrientation:
        return 1;
    default:
        return 0;
    }
}

} // namespace

PeekFilter::PeekFilter(QQuickItem *parent)
    : QQuickItem(parent)
{
    m_extraGestureTimer.setSingleShot(true);
    m_extraGestureTimer.setInterval(400);
    // The distance may pass the extra threshold before the time is up. The property then turns
    // true at the timeout with no further movement, so the change has to be announced from here.
    connect(&m_extraGestureTimer, &QTimer::timeout, this, [this] {
        if (m_absoluteProgress > m_extraGestureThreshold)
            emit extraGestureThresholdExceededChanged();
    });
}

PeekFilter::~PeekFilter()
{
    // The window's attached object must not keep a pointer to a destroyed filter.
    if (m_attached)
        m_attached->removeFilter(this);
}

PeekFilterAttached *PeekFilter::qmlAttachedProperties(QObject *object)
{
    if (auto *window = qobject_cast<QQuickWindow *>(object))
        return new PeekFilterAttached(window);
    qmlInfo(object) << "PeekFilter can only be attached to a Window.";
    return nullptr;
}

void PeekFilter::setThreshold(float threshold, bool explicitly)
{
    // The flag is stored before the comparison, so setting the current value explicitly still
    // protects it from the window's default. The other setters with this flag work the same way.
    m_thresholdExplicit = explicitly;
    if (threshold == m_threshold)
        return;
    m_threshold = threshold;
    emit thresholdChanged();
}

void PeekFilter::resetThreshold()
{
    // Clearing the flag lets the next window replace the value again; without a window the present
    // one stays.
    setThreshold(m_attached ? m_attached->threshold() : m_threshold, false);
}

void PeekFilter::setBoundaryWidth(float width, bool explicitly)
{
    m_boundaryWidthExplicit = explicitly;
    if (width == m_boundaryWidth)
        return;
    m_boundaryWidth = width;
    emit boundaryWidthChanged();
    // The window's areas depend on the boundaries, so they are marked as outdated.
    if (m_attached)
        m_attached->invalidate();
}

void PeekFilter::resetBoundaryWidth()
{
    setBoundaryWidth(m_attached ? m_attached->boundaryWidth() : m_boundaryWidth, false);
}

void PeekFilter::setBoundaryHeight(float height, bool explicitly)
{
    m_boundaryHeightExplicit = explicitly;
    if (height == m_boundaryHeight)
        return;
    m_boundaryHeight = height;
    emit boundaryHeightChanged();
    if (m_attached)
        m_attached->invalidate();
}

void PeekFilter::resetBoundaryHeight()
{
    setBoundaryHeight(m_attached ? m_attached->boundaryHeight() : m_boundaryHeight, false);
}

void PeekFilter::setExtraGestureThreshold(float threshold)
{
    if (threshold == m_extraGestureThreshold)
        return;
    m_extraGestureThreshold = threshold;
    emit extraGestureThresholdChanged();
}

void PeekFilter::setExtraGestureDuration(int milliseconds)
{
    if (milliseconds == m_extraGestureTimer.interval())
        return;
    m_extraGestureTimer.setInterval(milliseconds);
    emit extraGestureDurationChanged();
}

bool PeekFilter::extraGestureThresholdExceeded() const
{
    // With a threshold of 200 and a duration of 400, a travel of 250 after 100 ms does not count
    // yet; it does once the timer has run out.
    return m_absoluteProgress > m_extraGestureThreshold && !m_extraGestureTimer.isActive();
}

void PeekFilter::setAreaEnabled(Area area, bool enabled)
{
    const Areas old = m_enabledAreas;
    m_enabledAreas.setFlag(area, enabled);
    // The exclusive or leaves the flags that differ: going from Left and Top to Left alone leaves
    // Top, so one signal is sent.
    const Areas changed = Areas(int(old) ^ int(m_enabledAreas));
    if (changed & Left)
        emit leftEnabledChanged();
    if (changed & Right)
        emit rightEnabledChanged();
    if (changed & Top)
        emit topEnabledChanged();
    if (changed & Bottom)
        emit bottomEnabledChanged();
    if (changed && m_attached)
        m_attached->invalidate();
}

void PeekFilter::setAcceptMargin(int index, float margin, bool explicitly)
{
    m_acceptMarginExplicit[index] = explicitly;
    if (margin == m_acceptMargins[index])
        return;
    m_acceptMargins[index] = margin;
    if (m_attached)
        m_attached->invalidate();
    emitAcceptMarginChanged(index);
}

void PeekFilter::resetAcceptMargin(int index)
{
    // Without a window there is no size to derive a default from. The cleared flag makes
    // itemChange fill it in when the filter enters one.
    if (QQuickWindow *w = window())
        setAcceptMargin(index, defaultAcceptMargin(index, w), false);
    else
        m_acceptMarginExplicit[index] = false;
}

void PeekFilter::setRejectMargin(int index, float margin)
{
    // Takes effect at the next invalidation of the window's areas.
    if (margin == m_rejectMargins[index])
        return;
    m_rejectMargins[index] = margin;
    emitRejectMarginChanged(index);
}

void PeekFilter::setOrientation(Qt::ScreenOrientation orientation, bool explicitly)
{
    m_orientationExplicit = explicitly;
    if (orientation == m_orientation)
        return;
    m_orientation = orientation;
    emit orientationChanged();
    // A turn changes which window side a default margin is taken from, so the implicit margins are
    // renewed before the areas are invalidated.
    if (QQuickWindow *w = window())
        resetImplicitAcceptMargins(w);
    if (m_attached)
        m_attached->invalidate();
}

void PeekFilter::resetOrientation()
{
    setOrientation(m_attached ? m_attached->orientation() : Qt::PortraitOrientation, false);
}

void PeekFilter::setHorizontalAlignment(Qt::Alignment alignment)
{
    if (alignment == m_horizontalAlignment)
        return;
    m_horizontalAlignment = alignment;
    emit horizontalAlignmentChanged();
}

// Tracks two areas for one gesture: the filter's own and the one in window terms. Both are stored
// before the signals go out, so handlers read a consistent pair. A direct change from Left to Top
// leaves both flags in the exclusive or and sends both signals, then activeChanged.
void PeekFilter::setAreaActive(Area area, Area windowArea)
{
    const Area old = m_activeArea;
    m_activeArea = area;
    if (m_attached) {
        const int changed = m_windowActiveArea ^ windowArea;
        m_windowActiveArea = windowArea;
        if (changed & Left)
            emit windowLeftActiveChanged();
        if (changed & Right)
            emit windowRightActiveChanged();
        if (changed & Top)
            emit windowTopActiveChanged();
        if (changed & Bottom)
            emit windowBottomActiveChanged();
    }
    const int changed = old ^ area;
    if (changed & Left)
        emit leftActiveChanged();
    if (changed & Right)
        emit rightActiveChanged();
    if (changed & Top)
        emit topActiveChanged();
    if (changed & Bottom)
        emit bottomActiveChanged();
    if (changed)
        emit activeChanged();
}

void PeekFilter::startGesture(Area area, Area windowArea, QPointF position)
{
    // Started before any progress arrives, so the extra gesture cannot count as exceeded at once.
    m_extraGestureTimer.start();
    setAreaActive(area, windowArea);

    Qt::Alignment alignment = Qt::AlignLeft;
    if (const QQuickWindow *w = window()) {
        // Finds in which half of the turned horizontal axis the gesture began. An odd rotation
        // uses y and the height, and rotations 1 and 2 count from the far end. In a window 960
        // high, y = 700 gives (960 - 700) / 960, about 0.27 and thus left, at rotation 1, but
        // about 0.73 and right at rotation 3.
        const bool across = m_rotation % 2;
        float coordinate = across ? position.y() : position.x();
        if (m_rotation == 1 || m_rotation == 2)
            coordinate = (across ? w->height() : w->width()) - coordinate;
        const float c = coordinate / (across ? w->height() : w->width());
        alignment = c < 0.5f ? Qt::AlignLeft : Qt::AlignRight;
    }
    setHorizontalAlignment(alignment);
    emit gestureStarted();
}

void PeekFilter::updateGesture(float distance, float offset)
{
    // Read before the progress changes, so that the signal below is sent on a flip and not on
    // every move.
    const bool wasExceeded = extraGestureThresholdExceeded();
    const float travel = distance - offset;
    // Travel starts beyond the offset, and moving back past it counts as 0. With a threshold of
    // 100, a distance of 80 and an offset of 20 give a progress of 0.6.
    m_absoluteProgress = travel > 0 ? travel : 0;
    const float progress = qAbs(m_absoluteProgress / m_threshold);
    // A threshold of 0 makes 0 / 0 not a number, which counts as complete; any other travel
    // divided by 0 is infinite and is capped at 1.
    m_progress = qIsNaN(progress) ? 1 : qMin(progress, 1.0f);
    if (GlimmarkDebug::touch())
        qDebug() << "Update gesture abs:" << m_absoluteProgress << "progress:" << m_progress
                 << "threshold:" << m_threshold;
    if (extraGestureThresholdExceeded() != wasExceeded)
        emit extraGestureThresholdExceededChanged();
    emit progressChanged();
}

void PeekFilter::finishGesture()
{
    if (GlimmarkDebug::touch())
        qDebug() << "Finish gesture abs:" << m_absoluteProgress << "progress:" << m_progress;
    // The outcome is announced while the progress and active areas still hold their values, so
    // handlers can read how the gesture ended.
    if (m_progress >= 1)
        emit gestureTriggered();
    else
        emit gestureCanceled();

    if (!extraGestureThresholdExceeded()) {
        setAreaActive(NoArea, NoArea);
        clearGesture();
        return;
    }
    // Sent in addition to gestureTriggered or gestureCanceled, not in place of them.
    emit extraGestureTriggered();
    setAreaActive(NoArea, NoArea);
    // Resetting the distance ends the exceeded state, and clearGesture announces just the
    // progress, so that change is signalled here.
    if (m_progress != 0) {
        clearGesture();
        emit extraGestureThresholdExceededChanged();
    }
}

void PeekFilter::cancelGesture()
{
    // Cancels whatever the progress, even when the threshold was reached.
    emit gestureCanceled();
    setAreaActive(NoArea, NoArea);
    clearGesture();
}

void PeekFilter::clearGesture()
{
    if (m_progress == 0)
        return;
    m_progress = 0;
    m_absoluteProgress = 0;
    // Keeps the timer from firing after the gesture is over.
    m_extraGestureTimer.stop();
    emit progressChanged();
}

void PeekFilter::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        // Leaves the old window first, with its connection, so that one window at a time handles
        // this filter.
        if (m_attached) {
            disconnect(this, &QQuickItem::enabledChanged, m_attached, &PeekFilterAttached::invalidate);
            m_attached->removeFilter(this);
        }
        m_attached = nullptr;
        if (QQuickWindow *w = value.window) {
            // The last argument creates the window's attached object if it has none; later filters
            // of the same window get the same one.
            m_attached = qobject_cast<PeekFilterAttached *>(qmlAttachedPropertiesObject<PeekFilter>(w, true));
            if (m_attached) {
                m_attached->addFilter(this);
                connect(this, &QQuickItem::enabledChanged, m_attached, &PeekFilterAttached::invalidate);
                // Defaults are passed as not explicit, so they follow the next window as well.
                if (!m_boundaryWidthExplicit)
                    setBoundaryWidth(m_attached->boundaryWidth(), false);
                if (!m_boundaryHeightExplicit)
                    setBoundaryHeight(m_attached->boundaryHeight(), false);
                if (!m_thresholdExplicit)
                    setThreshold(m_attached->threshold(), false);
                if (!m_orientationExplicit)
                    setOrientation(m_attached->orientation(), false);
            }
            // Comes after the orientation is settled, because the default margins depend on it and
            // on the new window's size.
            resetImplicitAcceptMargins(w);
        }
    }
    QQuickItem::itemChange(change, value);
}

int PeekFilter::rotationValue(const QQuickWindow *window) const
{
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const int primary = screen ? quarterTurns(screen->primaryOrientation()) : 0;
    // The difference lies between -3 and 3; adding 4 keeps it positive without changing its
    // remainder by 4, so % 2 gives 0 or 1. Portrait on a landscape-primary screen gives 0 - 3 + 4
    // = 1.
    return quarterTurns(m_orientation) - primary + 4;
}

float PeekFilter::defaultAcceptMargin(int index, const QQuickWindow *window) const
{
    // The default spans the whole window in the margin's direction. In a window of 540 by 960,
    // index 0 gets 960 at rotation value 4 and 540 at value 1. The window must not be null here,
    // although rotationValue accepts that.
    return (index + rotationValue(window)) % 2 ? window->width() : window->height();
}

void PeekFilter::resetImplicitAcceptMargins(const QQuickWindow *window)
{
    for (int index = 0; index < 4; ++index) {
        // Margins set explicitly survive changes of window and orientation.
        if (!m_acceptMarginExplicit[index])
            setAcceptMargin(index, defaultAcceptMargin(index, window), false);
    }
}

void PeekFilter::emitAcceptMarginChanged(int index)
{
    // Each side is a separate QML property with its own signal, while the values share an array.
    switch (index) {
    case LeftIndex:
        emit leftAcceptMarginChanged();
        break;
    case TopIndex:
        emit topAcceptMarginChanged();
        break;
    case RightIndex:
        emit rightAcceptMarginChanged();
        break;
    default:
        emit bottomAcceptMarginChanged();
    }
}

void PeekFilter::emitRejectMarginChanged(int index)
{
    switch (index) {
    case LeftIndex:
        emit leftRejectMarginChanged();
        break;
    case TopIndex:
        emit topRejectMarginChanged();
        break;
    case RightIndex:
        emit rightRejectMarginChanged();
        break;
    default:
        emit bottomRejectMarginChanged();
    }
}
