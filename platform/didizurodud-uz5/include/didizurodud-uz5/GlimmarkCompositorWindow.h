#pragma once

#include <QQuickItem>

/// A client window as the compositor shows it: an item that knows the process that owns the window
/// and whether the window takes text input. The compositor sets both from the client; here whoever
/// creates the window does.
class GlimmarkCompositorWindow : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(int processId READ processId WRITE setProcessId NOTIFY processIdChanged)
    Q_PROPERTY(
        bool inputMethodBlocked READ inputMethodBlocked WRITE setInputMethodBlocked NOTIFY inputMethodBlockedChanged)

public:
    explicit GlimmarkCompositorWindow(QQuickItem *parent = nullptr);

    int processId() const { return m_processId; }
    void setProcessId(int processId);
    /// Whether the window has asked not to be given the input method (a client without text fields).
    bool inputMethodBlocked() const { return m_inputMethodBlocked; }
    void setInputMethodBlocked(bool blocked);

signals:
    void processIdChanged();
    void inputMethodBlockedChanged();

private:
    int m_processId = 0;
    bool m_inputMethodBlocked = false;
};
