/*
 * Each request schedules a polish, and the polish pass emits stateUpdate.
 */
#include "ItemStateUpdateBatcher.h"

ItemStateUpdateBatcher::ItemStateUpdateBatcher(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void ItemStateUpdateBatcher::requestStateUpdate()
{
    polish();
}

void ItemStateUpdateBatcher::updatePolish()
{
    emit stateUpdate();
}
