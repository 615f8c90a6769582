/*
 * Translates events seen by the filter that BaseEventHandler installs into signals with QML mouse
 * objects. Button and move events go through handleMouse, which also works out clicks from the
 * buttons of the previous event; hover and wheel events are handled in eventFilter itself. The
 * event is passed on to the base filter in every case, so a handler cannot stop it.
 */
#include "MouseHandler.h"

#include <QMouseEvent>
#include <QQmlInfo>
#include <QtQuick/private/qquickevents_p_p.h>

MouseHandler::MouseHandler(QQuickItem *parent)
    : BaseEventHandler(parent)
{
}

bool MouseHandler::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        handleMouse(event);
        break;
    case QEvent::Enter: {
        const auto *enterEvent = static_cast<QEnterEvent *>(event);
        QQuickMouseEvent mouse;
        mouse.reset(enterEvent->windowPos().x(), enterEvent->windowPos().y(), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
        // Starts as not accepted, so that a true value after the signal shows that a handler set
        // it.
        mouse.setAccepted(false);
        emit enter(&mouse);
        warnIfAccepted(mouse);
        break;
    }
    case QEvent::Leave:
        emit leave();
        break;
    case QEvent::Wheel: {
        const auto *wheelEvent = static_cast<QWheelEvent *>(event);
        emit wheel(wheelEvent->position().x(), wheelEvent->position().y(), wheelEvent->angleDelta(),
                   wheelEvent->pixelDelta(), wheelEvent->buttons(), wheelEvent->modifiers());
        break;
    }
    default:
        break;
    }
    return BaseEventHandler::eventFilter(watched, event);
}

void MouseHandler::handleMouse(QEvent *event)
{
    const auto *mouseEvent = static_cast<QMouseEvent *>(event);
    const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
    // A release is a click only when its button was down in the previous mouse event.
    const bool click =
        doubleClick || (event->type() == QEvent::MouseButtonRelease && (m_lastButtons & mouseEvent->button()));
    QQuickMouseEvent mouse;
    mouse.reset(mouseEvent->windowPos().x(), mouseEvent->windowPos().y(), mouseEvent->button(), mouseEvent->buttons(),
                mouseEvent->modifiers(), click);
    mouse.setAccepted(false);
    // Stored after click is worked out. A left press records the left button and the release finds
    // it there; the release then records the buttons still held, so a second release without a
    // press is no click.
    m_lastButtons = mouseEvent->buttons();
    switch (event->type()) {
    // The double click records its button too, so the release that follows emits clicked once
    // more.
    case QEvent::MouseButtonDblClick:
        emit dblClicked(&mouse);
        break;
    case QEvent::MouseMove:
        // The position property follows moves alone; a press reports its place in the event
        // object.
        m_position = mouseEvent->windowPos();
        emit positionChanged(&mouse);
        break;
    case QEvent::MouseButtonPress:
        emit pressed(&mouse);
        break;
    default:
        emit released(&mouse);
        if (click)
            emit clicked(&mouse);
    }
    warnIfAccepted(mouse);
}

void MouseHandler::warnIfAccepted(QQuickMouseEvent &mouse)
{
    if (mouse.isAccepted())
        qmlInfo(this) << "NOTE: event.accept in MouseHandler has no effect!";
}
