/*
 * Passes the window's category to the compositor as a native window property. The setter, the end
 * of QML construction and the creation of a native surface all call updateCategory, which does
 * nothing until a platform window and a non-empty category exist, so these may come in any order.
 */
#include "DeclarativeLayerWindow.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <qpa/qplatformnativeinterface.h>

DeclarativeLayerWindow::DeclarativeLayerWindow(QWindow *parent)
    : QQuickWindow(parent)
{
}

void DeclarativeLayerWindow::setCategory(const QString &category)
{
    if (category == m_category)
        return;
    m_category = category;
    emit categoryChanged();
    updateCategory();
}

void DeclarativeLayerWindow::updateCategory()
{
    QPlatformWindow *platformWindow = handle();
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!platformWindow || !native || m_category.isEmpty() || m_categorySent)
        return;
    native->setWindowProperty(platformWindow, QStringLiteral("CATEGORY"), m_category);
    m_categorySent = true;
    emit categoryUpdated();
}

bool DeclarativeLayerWindow::event(QEvent *event)
{
    if (event->type() == QEvent::PlatformSurface) {
        const auto kind = static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType();
        // A new native surface knows no category. Clearing the flag when the old surface goes lets
        // updateCategory send it again.
        if (kind == QPlatformSurfaceEvent::SurfaceCreated)
            updateCategory();
        else if (kind == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            m_categorySent = false;
    }
    return QQuickWindow::event(event);
}

void DeclarativeLayerWindow::componentComplete()
{
    updateCategory();
}
