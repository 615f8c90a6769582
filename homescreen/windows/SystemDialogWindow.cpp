/*
 * Passes a dialog's category and background wish to the platform window as native properties. The
 * setters only store values, and updateWindowCategory sends them when the QML component completes
 * and whenever a platform surface is created. Between them these two moments cover a window whose
 * surface appears before completion as well as one whose surface appears later.
 */
#include "SystemDialogWindow.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <qpa/qplatformnativeinterface.h>

namespace {

QString categoryText(SystemDialogWindow::DialogCategory category)
{
    switch (category) {
    case SystemDialogWindow::Dialog:
        return QStringLiteral("dialog");
    case SystemDialogWindow::Alarm:
        return QStringLiteral("alarm");
    case SystemDialogWindow::Call:
        return QStringLiteral("call");
    }
    return QString();
}

} // namespace

SystemDialogWindow::SystemDialogWindow(QWindow *parent)
    : QQuickWindow(parent)
{
}

void SystemDialogWindow::setCategory(DialogCategory category)
{
    // A late change is dropped silently, without a signal. Before completion the signal is emitted
    // even if the value stays the same.
    if (m_completed)
        return;
    m_category = category;
    emit categoryChanged();
}

void SystemDialogWindow::setUseDialogBackground(bool use)
{
    if (!m_completed)
        m_useDialogBackground = use;
}

void SystemDialogWindow::setTitle(const QString &title)
{
    if (title == QWindow::title())
        return;
    QWindow::setTitle(title);
    emit titleChanged();
}

void SystemDialogWindow::updateWindowCategory()
{
    // handle() is null until the platform window exists; nothing is lost by returning, since the
    // surface event triggers another call.
    QPlatformWindow *platformWindow = handle();
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!platformWindow || !native)
        return;
    const QString text = categoryText(m_category);
    // A value outside the enum yields no text, and CATEGORY is then left as it was.
    if (!text.isEmpty())
        native->setWindowProperty(platformWindow, QStringLiteral("CATEGORY"), text);
    native->setWindowProperty(platformWindow, QStringLiteral("USE_DIALOG_BACKGROUND"), m_useDialogBackground);
}

bool SystemDialogWindow::event(QEvent *event)
{
    // The properties belong to the platform window, so a newly created one has to be given them
    // again. The base class still gets the event.
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
        updateWindowCategory();
    return QQuickWindow::event(event);
}

void SystemDialogWindow::classBegin()
{
    m_completed = false;
}

void SystemDialogWindow::componentComplete()
{
    m_completed = true;
    updateWindowCategory();
}
