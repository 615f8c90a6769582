#pragma once

#include <QObject>

/// Event filter that lets tablet input reach the scene as touch input. Qt already synthesises touch
/// and mouse events from tablet events that no one accepts, so every event passes on unchanged.
class TabletToTouchEventFilter : public QObject {
    Q_OBJECT
public:
    explicit TabletToTouchEventFilter(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
