/*
 * Holds what one window shares among its edge-peek filters: the settings QML can bind to, the
 * state of the gesture, the held-back events and the lists of filters. Input enters through
 * eventFilter and time through timerEvent, while m_state records how far the current gesture has
 * got. The settings are getters over members with notify signals beside them, whereas active is
 * computed from m_state. Held-back events are owned here; the window and the filters are only
 * pointed to, the filters through guarded pointers.
 */
#pragma once

#include "PeekFilter.h"

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVector>

#include <memory>
#include <vector>

class QMouseEvent;
class QQuickWindow;
class QTouchEvent;

/// The window-wide half of the edge-peek gesture: filters the window's touch and mouse events,
/// holds a press in an edge area back while deciding, then runs the gesture on the window's
/// PeekFilter items or hands the held-back events to the window.
class PeekFilterAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(float threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(float boundaryWidth READ boundaryWidth WRITE setBoundaryWidth NOTIFY boundaryWidthChanged)
    Q_PROPERTY(float boundaryHeight READ boundaryHeight WRITE setBoundaryHeight NOTIFY boundaryHeightChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(Qt::ScreenOrientation orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)
    Q_PROPERTY(int pressDelay READ pressDelay WRITE setPressDelay NOTIFY pressDelayChanged)
    Q_PROPERTY(int activeTouches READ activeTouches NOTIFY activeTouchesChanged)
    Q_PROPERTY(float keyboardHeight READ keyboardHeight WRITE setKeyboardHeight NOTIFY keyboardHeightChanged)
    Q_PROPERTY(float keyboardBoundaryWidth READ keyboardBoundaryWidth WRITE setKeyboardBoundaryWidth NOTIFY
                   keyboardBoundaryWidthChanged)
    Q_PROPERTY(float keyboardBoundaryHeight READ keyboardBoundaryHeight WRITE setKeyboardBoundaryHeight NOTIFY
                   keyboardBoundaryHeightChanged)

public:
    // QML sees only whether the state is Active; Idle, Ignoring, Capturing and Canceled all read
    // as inactive there, and C++ callers can tell them apart through state().
    enum FilterState { Idle, Ignoring, Capturing, Active, Canceled };

    explicit PeekFilterAttached(QQuickWindow *window);
    ~PeekFilterAttached() override;

    // Computed from m_state instead of stored, so a move into or out of Active has to come with
    // activeChanged, or QML bindings keep the old value.
    bool isActive() const { return m_state == Active; }
    float threshold() const { return m_threshold; }
    void setThreshold(float threshold);
    float boundaryWidth() const { return m_boundaryWidth; }
    void setBoundaryWidth(float width);
    float boundaryHeight() const { return m_boundaryHeight; }
    void setBoundaryHeight(float height);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    Qt::ScreenOrientation orientation() const { return m_orientation; }
    void setOrientation(Qt::ScreenOrientation orientation);
    int pressDelay() const { return m_pressDelay; }
    void setPressDelay(int milliseconds);
    int activeTouches() const { return m_activeTouches; }
    float keyboardHeight() const { return m_keyboardHeight; }
    void setKeyboardHeight(float height);
    float keyboardBoundaryWidth() const { return m_keyboardBoundaryWidth; }
    void setKeyboardBoundaryWidth(float width);
    float keyboardBoundaryHeight() const { return m_keyboardBoundaryHeight; }
    void setKeyboardBoundaryHeight(float height);

    FilterState state() const { return m_state; }
    void addFilter(PeekFilter *filter);
    void removeFilter(PeekFilter *filter);

    Q_INVOKABLE void cancelGesture();

public slots:
    void invalidate();

signals:
    void thresholdChanged();
    void enabledChanged();
    void activeChanged();
    void boundaryWidthChanged();
    void boundaryHeightChanged();
    void activeTouchesChanged();
    void keyboardHeightChanged();
    void keyboardBoundaryWidthChanged();
    void keyboardBoundaryHeightChanged();
    void orientationChanged();
    void pressDelayChanged();

protected:
    // By Qt's contract, returning true stops the event here and false lets it go on to the watched
    // object.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private slots:
    void primaryOrientationChanged(Qt::ScreenOrientation orientation);
    void setState(PeekFilterAttached::FilterState state);

private:
    using FilterList = QVector<QPointer<PeekFilter>>;

    bool handleMouseButton(QMouseEvent *event);
    bool handleMousePress(QMouseEvent *event);
    void handleMouseMove(QMouseEvent *event);
    bool handleTouch(QTouchEvent *event);
    bool handleTouchEvent(QTouchEvent *event);
    void directionStep(QPointF delta, ulong timestamp, QPointF pressPosition, bool debug);
    void updateGesture(QPointF delta);
    void finishActiveFilters();
    void cancelActiveFilters();
    void updateGeometry();
    PeekFilter::Areas hitTest(QPointF position, const char *debugText, bool debug);
    void holdBack(QEvent *copy);
    void handBack();
    void setActiveTouches(int count);
    void sizeChanged();

    // A plain pointer, unlike the entries of the filter lists: it does not turn null by itself
    // when the window is destroyed.
    QQuickWindow *m_window;
    // These start as null rectangles, which contain no point, so no position can lie inside them
    // until real geometry is stored.
    QRectF m_windowAreas[4];
    float m_boundaryWidth = 24;
    float m_boundaryHeight = 24;
    // Has no default here, unlike its neighbours, and neither has m_velocityLimit: both need a
    // value from the constructor before anything reads them.
    float m_dragDistance;
    float m_threshold = 135;
    float m_activationOffset = 0;
    float m_velocityLimit;
    Qt::ScreenOrientation m_orientation = Qt::PortraitOrientation;
    bool m_enabled = true;
    // An event sent to the window passes through the window's event filters, this one included, so
    // events handed back need a mark like this to keep them from being held back a second time.
    bool m_replaying = false;
    bool m_geometryInvalid = false;
    FilterState m_state = Idle;
    PeekFilter::Areas m_areasHit;
    ulong m_pressTime = 0;
    int m_touchId = -1;
    int m_activeTouches = 0;
    // In milliseconds, the unit QBasicTimer also takes.
    int m_pressDelay = 400;
    // Starts at -1, which is no valid index, so it has to be checked before it is used as one.
    int m_directionIndex = -1;
    float m_keyboardHeight = 0;
    float m_keyboardBoundaryWidth = 24;
    float m_keyboardBoundaryHeight = 24;
    bool m_keyboardBoundariesExplicit = false;
    QRectF m_keyboardRect;
    QPointF m_directionVector;
    // Owns its events and deletes them, so an entry must be a heap object nobody else owns. An
    // event under delivery belongs to its sender and may be gone right afterwards, which is why
    // only a copy can be kept.
    std::vector<std::unique_ptr<QEvent>> m_heldBack;
    // A destroyed filter leaves a null entry behind instead of a dangling one, so check each entry
    // before use and do not take the list's size for the number of living filters.
    FilterList m_filters;
    FilterList m_activeFilters;
    FilterList m_edgeFilters[4];
    QBasicTimer m_pressDelayTimer;
    bool m_mouseCaptured = false;
    QPointF m_mousePressPosition;
};
