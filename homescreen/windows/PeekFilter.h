/*
 * Holds the settings and live state of one swipe item, expressed in the filter's own frame, which
 * can be turned against the window by quarter turns. The attached object turns the margins,
 * boundaries and enabled edges into strips along the window edges, stores them back in each filter
 * and tests presses against them. A swipe then arrives as startGesture, a run of updateGesture
 * calls and one finishGesture or cancelGesture, and the properties and signals carry its state to
 * QML. Several settings are paired with an explicit flag, so that window-wide values are handed
 * only to filters without a value of their own.
 */
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <qqml.h>

class PeekFilterAttached;

/// An edge-swipe (peek) gesture of a window: which edges it serves, how deep and long its edge
/// strips are, and the progress of the running swipe. The window-wide event handling is its
/// attached object, PeekFilterAttached.
class PeekFilter : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(float progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(float absoluteProgress READ absoluteProgress NOTIFY progressChanged)
    Q_PROPERTY(float threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(float boundaryWidth READ boundaryWidth WRITE setBoundaryWidth RESET resetBoundaryWidth NOTIFY
                   boundaryWidthChanged)
    Q_PROPERTY(float boundaryHeight READ boundaryHeight WRITE setBoundaryHeight RESET resetBoundaryHeight NOTIFY
                   boundaryHeightChanged)
    Q_PROPERTY(float extraGestureThreshold READ extraGestureThreshold WRITE setExtraGestureThreshold NOTIFY
                   extraGestureThresholdChanged)
    Q_PROPERTY(int extraGestureDuration READ extraGestureDuration WRITE setExtraGestureDuration NOTIFY
                   extraGestureDurationChanged)
    Q_PROPERTY(bool extraGestureThresholdExceeded READ extraGestureThresholdExceeded NOTIFY
                   extraGestureThresholdExceededChanged)
    Q_PROPERTY(bool leftEnabled READ leftEnabled WRITE setLeftEnabled NOTIFY leftEnabledChanged)
    Q_PROPERTY(bool rightEnabled READ rightEnabled WRITE setRightEnabled NOTIFY rightEnabledChanged)
    Q_PROPERTY(bool topEnabled READ topEnabled WRITE setTopEnabled NOTIFY topEnabledChanged)
    Q_PROPERTY(bool bottomEnabled READ bottomEnabled WRITE setBottomEnabled NOTIFY bottomEnabledChanged)
    Q_PROPERTY(float leftAcceptMargin READ leftAcceptMargin WRITE setLeftAcceptMargin RESET resetLeftAcceptMargin NOTIFY
                   leftAcceptMarginChanged)
    Q_PROPERTY(float rightAcceptMargin READ rightAcceptMargin WRITE setRightAcceptMargin RESET resetRightAcceptMargin
                   NOTIFY rightAcceptMarginChanged)
    Q_PROPERTY(float topAcceptMargin READ topAcceptMargin WRITE setTopAcceptMargin RESET resetTopAcceptMargin NOTIFY
                   topAcceptMarginChanged)
    Q_PROPERTY(float bottomAcceptMargin READ bottomAcceptMargin WRITE setBottomAcceptMargin RESET
                   resetBottomAcceptMargin NOTIFY bottomAcceptMarginChanged)
    Q_PROPERTY(float leftRejectMargin READ leftRejectMargin WRITE setLeftRejectMargin NOTIFY leftRejectMarginChanged)
    Q_PROPERTY(
        float rightRejectMargin READ rightRejectMargin WRITE setRightRejectMargin NOTIFY rightRejectMarginChanged)
    Q_PROPERTY(float topRejectMargin READ topRejectMargin WRITE setTopRejectMargin NOTIFY topRejectMarginChanged)
    Q_PROPERTY(
        float bottomRejectMargin READ bottomRejectMargin WRITE setBottomRejectMargin NOTIFY bottomRejectMarginChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool leftActive READ leftActive NOTIFY leftActiveChanged)
    Q_PROPERTY(bool rightActive READ rightActive NOTIFY rightActiveChanged)
    Q_PROPERTY(bool topActive READ topActive NOTIFY topActiveChanged)
    Q_PROPERTY(bool bottomActive READ bottomActive NOTIFY bottomActiveChanged)
    Q_PROPERTY(bool windowLeftActive READ windowLeftActive NOTIFY windowLeftActiveChanged)
    Q_PROPERTY(bool windowRightActive READ windowRightActive NOTIFY windowRightActiveChanged)
    Q_PROPERTY(bool windowTopActive READ windowTopActive NOTIFY windowTopActiveChanged)
    Q_PROPERTY(bool windowBottomActive READ windowBottomActive NOTIFY windowBottomActiveChanged)
    Q_PROPERTY(Qt::ScreenOrientation orientation READ orientation WRITE setOrientation RESET resetOrientation NOTIFY
                   orientationChanged)
    Q_PROPERTY(Qt::Alignment horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment NOTIFY
                   horizontalAlignmentChanged)

public:
    // The indices run clockwise from the left edge, so a quarter turn is an addition modulo 4:
    // with a rotation of 1, window edge 0 (left) is filter edge 1 (top). Even indices are the side
    // edges and odd ones are top and bottom, which the geometry code tests with % 2. The margin
    // arrays are indexed in this order too, so renumbering breaks all of these.
    enum AreaIndex { LeftIndex = 0, TopIndex = 1, RightIndex = 2, BottomIndex = 3 };
    Q_ENUM(AreaIndex)
    enum Area { NoArea = 0, Left = 1, Top = 2, Right = 4, Bottom = 8 };
    // The attached object's hit test prints area names through QMetaEnum::fromType, which compiles
    // only for an enum registered like this.
    Q_ENUM(Area)
    Q_DECLARE_FLAGS(Areas, Area)
    Q_FLAG(Areas)

    explicit PeekFilter(QQuickItem *parent = nullptr);
    ~PeekFilter() override;

    // The QML engine finds this function by its exact name and signature, and the type info
    // declared at the end of the header announces it.
    static PeekFilterAttached *qmlAttachedProperties(QObject *object);

    float progress() const { return m_progress; }
    float absoluteProgress() const { return m_absoluteProgress; }
    float threshold() const { return m_threshold; }
    // The attached object passes false for explicitly when it hands down its window-wide value,
    // and does so only while m_thresholdExplicit is unset. Callers that set a filter's own value
    // keep the default of true, as QML does through the property.
    void setThreshold(float threshold, bool explicitly = true);
    void resetThreshold();
    float boundaryWidth() const { return m_boundaryWidth; }
    void setBoundaryWidth(float width, bool explicitly = true);
    void resetBoundaryWidth();
    float boundaryHeight() const { return m_boundaryHeight; }
    void setBoundaryHeight(float height, bool explicitly = true);
    void resetBoundaryHeight();
    float extraGestureThreshold() const { return m_extraGestureThreshold; }
    void setExtraGestureThreshold(float threshold);
    // The timer's interval is the stored value itself, in milliseconds, so there is no second
    // field to keep in step.
    int extraGestureDuration() const { return m_extraGestureTimer.interval(); }
    void setExtraGestureDuration(int milliseconds);
    bool extraGestureThresholdExceeded() const;

    // Asking for NoArea is a special case of testFlag: it is true only when no edge at all is
    // enabled.
    bool isAreaEnabled(Area area) const { return m_enabledAreas.testFlag(area); }
    void setAreaEnabled(Area area, bool enabled);
    bool leftEnabled() const { return isAreaEnabled(Left); }
    void setLeftEnabled(bool enabled) { setAreaEnabled(Left, enabled); }
    bool rightEnabled() const { return isAreaEnabled(Right); }
    void setRightEnabled(bool enabled) { setAreaEnabled(Right, enabled); }
    bool topEnabled() const { return isAreaEnabled(Top); }
    void setTopEnabled(bool enabled) { setAreaEnabled(Top, enabled); }
    bool bottomEnabled() const { return isAreaEnabled(Bottom); }
    void setBottomEnabled(bool enabled) { setAreaEnabled(Bottom, enabled); }

    // The index is an AreaIndex in the filter's frame and is not range-checked, so it must be 0 to
    // 3.
    float acceptMargin(int index) const { return m_acceptMargins[index]; }
    void setAcceptMargin(int index, float margin, bool explicitly = true);
    void resetAcceptMargin(int index);
    float leftAcceptMargin() const { return acceptMargin(LeftIndex); }
    void setLeftAcceptMargin(float margin) { setAcceptMargin(LeftIndex, margin); }
    void resetLeftAcceptMargin() { resetAcceptMargin(LeftIndex); }
    float rightAcceptMargin() const { return acceptMargin(RightIndex); }
    void setRightAcceptMargin(float margin) { setAcceptMargin(RightIndex, margin); }
    void resetRightAcceptMargin() { resetAcceptMargin(RightIndex); }
    float topAcceptMargin() const { return acceptMargin(TopIndex); }
    void setTopAcceptMargin(float margin) { setAcceptMargin(TopIndex, margin); }
    void resetTopAcceptMargin() { resetAcceptMargin(TopIndex); }
    float bottomAcceptMargin() const { return acceptMargin(BottomIndex); }
    void setBottomAcceptMargin(float margin) { setAcceptMargin(BottomIndex, margin); }
    void resetBottomAcceptMargin() { resetAcceptMargin(BottomIndex); }

    // Same unchecked AreaIndex as for the accept margins, again counted in the filter's frame and
    // not the window's.
    float rejectMargin(int index) const { return m_rejectMargins[index]; }
    void setRejectMargin(int index, float margin);
    float leftRejectMargin() const { return rejectMargin(LeftIndex); }
    void setLeftRejectMargin(float margin) { setRejectMargin(LeftIndex, margin); }
    float rightRejectMargin() const { return rejectMargin(RightIndex); }
    void setRightRejectMargin(float margin) { setRejectMargin(RightIndex, margin); }
    float topRejectMargin() const { return rejectMargin(TopIndex); }
    void setTopRejectMargin(float margin) { setRejectMargin(TopIndex, margin); }
    float bottomRejectMargin() const { return rejectMargin(BottomIndex); }
    void setBottomRejectMargin(float margin) { setRejectMargin(BottomIndex, margin); }

    // A single Area value doubles as the running flag: NoArea means that no swipe is in progress.
    bool isActive() const { return m_activeArea != NoArea; }
    // This group answers in the filter's frame and the window group below in the window's. With a
    // rotation of 1, a swipe from the window's left edge is passed on as Top here and as Left
    // there.
    bool leftActive() const { return m_activeArea & Left; }
    bool rightActive() const { return m_activeArea & Right; }
    bool topActive() const { return m_activeArea & Top; }
    bool bottomActive() const { return m_activeArea & Bottom; }
    bool windowLeftActive() const { return m_windowActiveArea & Left; }
    bool windowRightActive() const { return m_windowActiveArea & Right; }
    bool windowTopActive() const { return m_windowActiveArea & Top; }
    bool windowBottomActive() const { return m_windowActiveArea & Bottom; }

    Qt::ScreenOrientation orientation() const { return m_orientation; }
    void setOrientation(Qt::ScreenOrientation orientation, bool explicitly = true);
    void resetOrientation();
    Qt::Alignment horizontalAlignment() const { return m_horizontalAlignment; }
    void setHorizontalAlignment(Qt::Alignment alignment);

    void setAreaActive(Area area, Area windowArea);
    // Called once the attached object is already active, for each filter whose strips contain the
    // press. The area is in the filter's frame, windowArea in the window's, and position is the
    // press point in window coordinates.
    void startGesture(Area area, Area windowArea, QPointF position);
    // The distance is the movement projected on the swipe direction, so it turns negative when the
    // finger goes back past its start. The offset is the distance already covered when a slow drag
    // was recognised, or 0 for a fast one. Both are 0 when the followed finger has vanished from
    // the touch event.
    void updateGesture(float distance, float offset);
    // The attached object drops the filter from its active list before calling this or
    // cancelGesture, so one swipe ends a filter only once.
    void finishGesture();
    void cancelGesture();

signals:
    void gestureStarted();
    void gestureTriggered();
    void gestureCanceled();
    void progressChanged();
    void thresholdChanged();
    void extraGestureThresholdChanged();
    void extraGestureDurationChanged();
    void extraGestureThresholdExceededChanged();
    void extraGestureTriggered();
    void activeChanged();
    void activeAreaChanged();
    void boundaryWidthChanged();
    void boundaryHeightChanged();
    void leftEnabledChanged();
    void rightEnabledChanged();
    void topEnabledChanged();
    void bottomEnabledChanged();
    void leftActiveChanged();
    void rightActiveChanged();
    void topActiveChanged();
    void bottomActiveChanged();
    void leftAcceptMarginChanged();
    void rightAcceptMarginChanged();
    void topAcceptMarginChanged();
    void bottomAcceptMarginChanged();
    void leftRejectMarginChanged();
    void rightRejectMarginChanged();
    void topRejectMarginChanged();
    void bottomRejectMarginChanged();
    void windowLeftActiveChanged();
    void windowRightActiveChanged();
    void windowTopActiveChanged();
    void windowBottomActiveChanged();
    void orientationChanged();
    void horizontalAlignmentChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // The attached object writes m_areaRects and m_rotation directly, reads the explicit flags and
    // calls rotationValue and resetImplicitAcceptMargins.
    friend class PeekFilterAttached;

    // Quarter turns between this filter's frame and its screen's, plus 4 (1 to 7).
    int rotationValue(const QQuickWindow *window) const;
    float defaultAcceptMargin(int index, const QQuickWindow *window) const;
    // Run by the attached object for each of its filters whenever the window's width or height
    // changes.
    void resetImplicitAcceptMargins(const QQuickWindow *window);
    void emitAcceptMarginChanged(int index);
    void emitRejectMarginChanged(int index);
    void clearGesture();

    // Two strips per window edge i, at 2 * i and 2 * i + 1, measured from the two ends of that
    // edge. They are in window coordinates, unlike the margins they come from, and are valid only
    // after the attached object's updateGeometry.
    QRectF m_areaRects[8];
    QPointer<PeekFilterAttached> m_attached;
    Area m_activeArea = NoArea;
    // The same swipe as m_activeArea but named by window edge; the two differ when the filter is
    // rotated.
    Area m_windowActiveArea = NoArea;
    Areas m_enabledAreas;
    Qt::ScreenOrientation m_orientation = Qt::PortraitOrientation;
    // Quarter turns reduced to 0 to 3, cached by updateGeometry and used when a swipe starts to
    // turn a window edge into a filter edge.
    int m_rotation = 0;
    // Distance from each end of an edge at which its strips begin; a press closer to the corner is
    // outside them.
    float m_rejectMargins[4] = {0, 0, 0, 0};
    // Distance from each end of an edge at which its strips stop. With a reject margin of 50 and
    // an accept margin of 200, the first strip covers 50 to 200.
    float m_acceptMargins[4] = {0, 0, 0, 0};
    float m_progress = 0;
    float m_absoluteProgress = 0;
    // Depth of the strips on the filter's left and right edges; m_boundaryHeight is the depth on
    // its top and bottom edges.
    float m_boundaryWidth = 24;
    float m_boundaryHeight = 24;
    float m_threshold = 135;
    float m_extraGestureThreshold = 0;
    // While a flag is unset, the matching value follows a default or the window-wide setting; once
    // set, the attached object no longer overwrites it.
    bool m_acceptMarginExplicit[4] = {false, false, false, false};
    bool m_boundaryWidthExplicit = false;
    bool m_boundaryHeightExplicit = false;
    bool m_thresholdExplicit = false;
    bool m_orientationExplicit = false;
    QTimer m_extraGestureTimer;
    Qt::Alignment m_horizontalAlignment = Qt::AlignHCenter;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PeekFilter::Areas)
QML_DECLARE_TYPEINFO(PeekFilter, QML_HAS_ATTACHED_PROPERTIES)
