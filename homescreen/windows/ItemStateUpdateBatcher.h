#pragma once

#include <QQuickItem>

/// Folds every update request made before the window's next polish pass into one stateUpdate.
class ItemStateUpdateBatcher : public QQuickItem {
    Q_OBJECT

public:
    explicit ItemStateUpdateBatcher(QQuickItem *parent = nullptr);

    Q_INVOKABLE void requestStateUpdate();

signals:
    void stateUpdate();

protected:
    void updatePolish() override;
};
