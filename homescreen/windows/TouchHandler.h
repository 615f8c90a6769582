#pragma once

#include "BaseEventHandler.h"

#include <QBasicTimer>

class QTouchEvent;

/// Turns the touch events of the filtered object into a touched state, taps, a long-tap state
/// (a touch held still for 400 ms) and the touch position.
class TouchHandler : public BaseEventHandler {
    Q_OBJECT
    Q_PROPERTY(bool containsTouch READ containsTouch NOTIFY containsTouchChanged)
    Q_PROPERTY(bool longTap READ longTap NOTIFY longTapChanged)
    Q_PROPERTY(QPointF touchPos READ touchPos NOTIFY touchPosChanged)

public:
    explicit TouchHandler(QQuickItem *parent = nullptr);

    bool containsTouch() const { return m_containsTouch; }
    bool longTap() const { return m_longTap; }
    QPointF touchPos() const { return m_touchPos; }

    void setContainsTouch(bool contains);
    void setLongTap(bool longTap);
    void setTouchPos(const QPointF &position);
    void handleTouchBegin(QTouchEvent *event);
    void handleTouchUpdate(QTouchEvent *event);
    void handleTouchEnd(QTouchEvent *event);
    void updateFilteringState();

signals:
    void enabledChanged();
    void containsTouchChanged();
    void longTapChanged();
    void touchPosChanged();
    void tap();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool m_containsTouch = false;
    bool m_longTap = false;
    bool m_moved = false;
    QPointF m_touchPos;
    QBasicTimer m_longTapTimer;
};
