/*
 * Evaluates Qt easing curves for QML, building a new QEasingCurve on each call.
 */
#include "EasingCurve.h"

#include <QEasingCurve>

EasingCurve::EasingCurve(QObject *parent)
    : QObject(parent)
{
}

float EasingCurve::valueForProgress(float progress, int easing) const
{
    return float(QEasingCurve(QEasingCurve::Type(easing)).valueForProgress(progress));
}
