#include "network/Monitor.h"

Monitor::Monitor(QObject *parent)
    : QObject(parent)
{
}

Monitor::~Monitor() = default;

bool Monitor::isOnline() const
{
    return false;
}
