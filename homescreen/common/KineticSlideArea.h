#pragma once

#include "MotionTracker.h"

#include <QPointF>
#include <QQuickItem>

#include <memory>

/// Recognises a one-finger slide in one of four directions on itself or over its children, and
/// reports its start, the positions while sliding and the speed at release; wheel events become
/// `scroll`. Once a slide has begun it holds the mouse grab so that the children stop seeing moves.
class KineticSlideArea : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(
        Directions allowedDirections READ allowedDirections WRITE setAllowedDirections NOTIFY allowedDirectionsChanged)
    Q_PROPERTY(bool isPressed READ isPressed WRITE setIsPressed NOTIFY isPressedChanged)

public:
    enum Direction {
        DirectionNone = 0,
        DirectionDown = 1,
        DirectionUp = 2,
        DirectionRight = 4,
        DirectionLeft = 8,
        DirectionVertical = DirectionDown | DirectionUp,
        DirectionHorizontal = DirectionRight | DirectionLeft,
        DirectionAll = DirectionVertical | DirectionHorizontal
    };
    Q_ENUM(Direction)
    Q_DECLARE_FLAGS(Directions, Direction)
    Q_FLAG(Directions)

    explicit KineticSlideArea(QQuickItem *parent = nullptr);
    /// The tracker times the moves with that clock.
    KineticSlideArea(MotionTracker::Clock clock, QQuickItem *parent);
    ~KineticSlideArea() override;

    Directions allowedDirections() const { return m_allowedDirections; }
    void setAllowedDirections(Directions directions);
    bool isPressed() const { return m_isPressed; }
    void setIsPressed(bool pressed);
    bool sliding() const { return m_sliding; }

signals:
    void allowedDirectionsChanged();
    void isPressedChanged();
    void slideStarted(const QPointF &position, KineticSlideArea::Direction direction);
    void slideFinished(const QPointF &position, float speed);
    void positionChanged(const QPointF &position);
    void pressed();
    void released();
    void scroll(const QPointF &angleDelta);

protected:
    /// Ends the press: with `silent`, `released` is left out.
    void resetState(bool silent);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void wheelEvent(QWheelEvent *event) override;
    bool childMouseEventFilter(QQuickItem *item, QEvent *event) override;

private:
    QPointF eventPosition(const QMouseEvent *event) const;
    bool otherItemKeepsGrab() const;
    bool handlePress(const QPointF &position);
    bool handleMove(const QPointF &position);
    void handleRelease(const QPointF &position);
    float releaseSpeed(const QPointF &position) const;

    Directions m_allowedDirections = DirectionAll;
    bool m_isPressed = false;
    bool m_sliding = false;
    Direction m_slideDirection = DirectionNone;
    QPointF m_pressPosition;
    std::unique_ptr<MotionTracker> m_tracker;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KineticSlideArea::Directions)
