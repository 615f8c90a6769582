/*
 * Hides a QTimer behind the class; stopping leaves the callbacks connected, so a later start runs
 * the earlier ones again beside the new one.
 */
#include "Core/Timeout.h"

#include <QTimer>

namespace Core {

class TimeoutPrivate : public QTimer {};

Timeout::Timeout(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<TimeoutPrivate>())
{
}

Timeout::~Timeout() = default;

void Timeout::start(int milliseconds, const std::function<void()> &callback)
{
    QObject::connect(d.get(), &QTimer::timeout, d.get(), callback, Qt::DirectConnection);
    d->start(milliseconds);
}

void Timeout::stop()
{
    d->stop();
}

} // namespace Core
