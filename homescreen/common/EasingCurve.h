#pragma once

#include <QObject>

/// Easing values for QML code that follows a finger with the same curve an animation would use.
class EasingCurve : public QObject {
    Q_OBJECT

public:
    explicit EasingCurve(QObject *parent = nullptr);

    /// The value of the curve of that QEasingCurve::Type number, with its default parameters.
    Q_INVOKABLE float valueForProgress(float progress, int easing) const;
};
