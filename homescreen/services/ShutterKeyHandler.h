#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <resourceqt5/ResourceSet.h>

/// A long press of the camera key. While the resource policy grants the key to this process, every
/// camera-key event of the process is taken here; a press held for 700 ms emits pressAndHold() when
/// the handler is enabled.
class ShutterKeyHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit ShutterKeyHandler(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void pressAndHold();
    void enabledChanged();

private slots:
    void resourceGained(const QList<ResourcePolicy::ResourceType> &granted);
    void resourceLost();

private:
    bool m_enabled = false;
    bool m_granted = false;
    QTimer m_holdTimer{this};
    ResourcePolicy::ResourceSet m_resources{QStringLiteral("event")};
};
