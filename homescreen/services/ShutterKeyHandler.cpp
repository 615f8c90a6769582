/*
 * Turns a held camera key into one signal by means of an application-wide event filter and a
 * single-shot timer. The filter acts while the resource is granted: a press starts the timer, and
 * a release, disabling or loss of the resource stops it.
 */
#include "ShutterKeyHandler.h"

#include <QCoreApplication>
#include <QKeyEvent>

ShutterKeyHandler::ShutterKeyHandler(QObject *parent)
    : QObject(parent)
{
    m_holdTimer.setInterval(700);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &ShutterKeyHandler::pressAndHold);
    m_resources.setAlwaysReply();
    m_resources.addResourceObject(new ResourcePolicy::SnapButtonResource);
    // Connected before acquire(), so that a grant cannot arrive unheard and leave m_granted false.
    connect(&m_resources, &ResourcePolicy::ResourceSet::resourcesGranted, this, &ShutterKeyHandler::resourceGained);
    connect(&m_resources, &ResourcePolicy::ResourceSet::lostResources, this, &ShutterKeyHandler::resourceLost);
    m_resources.acquire();
    QCoreApplication::instance()->installEventFilter(this);
}

void ShutterKeyHandler::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
    m_holdTimer.stop();
}

bool ShutterKeyHandler::eventFilter(QObject *, QEvent *event)
{
    if (!m_granted || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Camera)
        return false;
    // A release at 400 ms stops the timer before it fires. This happens even when disabled, and
    // the key is still consumed then.
    if (event->type() == QEvent::KeyRelease)
        m_holdTimer.stop();
    else if (m_enabled)
        m_holdTimer.start();
    return true;
}

void ShutterKeyHandler::resourceGained(const QList<ResourcePolicy::ResourceType> &)
{
    m_granted = true;
}

void ShutterKeyHandler::resourceLost()
{
    m_granted = false;
    // After the loss the filter lets the release pass unhandled, so a running timer would
    // otherwise fire for a key already let go.
    m_holdTimer.stop();
}
