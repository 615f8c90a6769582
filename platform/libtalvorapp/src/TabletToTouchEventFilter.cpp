#include "talvorapp/TabletToTouchEventFilter.h"

TabletToTouchEventFilter::TabletToTouchEventFilter(QObject *parent)
    : QObject(parent)
{
}

bool TabletToTouchEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}
