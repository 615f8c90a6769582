/*
 * Keeps an event filter on the item's window or parent item, as the filtering type selects.
 * Changes of type, window or parent remove the old filter before looking up the new target.
 */
#include "BaseEventHandler.h"

#include <QQuickWindow>

BaseEventHandler::BaseEventHandler(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Virtual calls made while the base class is constructed do not reach this class's itemChange,
    // so a target that comes with the parent is picked up here.
    enableFiltering();
}

void BaseEventHandler::setFilteringType(FilteringType type)
{
    if (type == m_filteringType)
        return;
    disableFiltering();
    m_filteringType = type;
    enableFiltering();
    emit filteringTypeChanged();
}

void BaseEventHandler::enableFiltering()
{
    if (isFiltering() || m_filteringType == FilteringNone)
        return;
    QObject *target = nullptr;
    if (m_filteringType == FilteringWindow)
        target = window();
    else if (m_filteringType == FilteringParentItem)
        target = parentItem();
    // Without a target, filtering stays off until itemChange tries again.
    if (!target)
        return;
    m_filtered = target;
    target->installEventFilter(this);
    emit filteringChanged();
}

void BaseEventHandler::disableFiltering()
{
    if (!isFiltering())
        return;
    m_filtered->removeEventFilter(this);
    m_filtered.clear();
    emit filteringChanged();
}

void BaseEventHandler::resetFiltering()
{
    disableFiltering();
    enableFiltering();
}

void BaseEventHandler::itemChange(ItemChange change, const ItemChangeData &value)
{
    if ((change == ItemSceneChange && m_filteringType == FilteringWindow) ||
        (change == ItemParentHasChanged && m_filteringType == FilteringParentItem))
        resetFiltering();
    QQuickItem::itemChange(change, value);
}
