/*
 * Stores the window's two properties. Each setter ignores an unchanged value and otherwise stores
 * before it emits, so a handler reads the new value.
 */
#include "didizurodud-uz5/GlimmarkCompositorWindow.h"

GlimmarkCompositorWindow::GlimmarkCompositorWindow(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void GlimmarkCompositorWindow::setProcessId(int processId)
{
    if (processId == m_processId)
        return;
    m_processId = processId;
    emit processIdChanged();
}

void GlimmarkCompositorWindow::setInputMethodBlocked(bool blocked)
{
    if (blocked == m_inputMethodBlocked)
        return;
    m_inputMethodBlocked = blocked;
    emit inputMethodBlockedChanged();
}
