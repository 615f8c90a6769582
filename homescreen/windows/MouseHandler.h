/*
 * Declares a QML item that reports mouse activity of the object filtered by its base class. It
 * keeps the last moved-to position for QML and the last button state for telling clicks from bare
 * releases.
 */
#pragma once

#include "BaseEventHandler.h"

class QQuickMouseEvent;

/// Turns the mouse, hover and wheel events of the filtered object into QML signals.
class MouseHandler : public BaseEventHandler {
    Q_OBJECT
    Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)

public:
    explicit MouseHandler(QQuickItem *parent = nullptr);

    QPointF position() const { return m_position; }

signals:
    // The event object lives on the handler's stack, so a receiver must not keep the pointer after
    // the signal returns.
    void pressed(QQuickMouseEvent *mouse);
    void released(QQuickMouseEvent *mouse);
    void clicked(QQuickMouseEvent *mouse);
    void dblClicked(QQuickMouseEvent *mouse);
    void positionChanged(QQuickMouseEvent *mouse);
    void wheel(float x, float y, const QPoint &angleDelta, const QPoint &pixelDelta, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers);
    void enter(QQuickMouseEvent *mouse);
    void leave();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleMouse(QEvent *event);
    void warnIfAccepted(QQuickMouseEvent &mouse);

    QPointF m_position;
    // Buttons still down after the last button or move event, compared with the button of a
    // release.
    Qt::MouseButtons m_lastButtons = Qt::NoButton;
};
