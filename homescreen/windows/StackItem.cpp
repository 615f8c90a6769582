/*
 * Adds, places and looks up stack entries directly in QQuickItem's child list, whose order is the
 * stacking order, so there is no second list to keep in step.
 */
#include "StackItem.h"

StackItem::StackItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    m_childrenChanged = connect(this, &QQuickItem::childrenChanged, this, &StackItem::itemsChanged);
}

StackItem::~StackItem()
{
    // The base destructor still detaches the children and emits childrenChanged, by which time the
    // StackItem part that would forward it is gone.
    disconnect(m_childrenChanged);
}

QQuickItem *StackItem::firstItem() const
{
    const QList<QQuickItem *> children = childItems();
    return children.isEmpty() ? nullptr : children.first();
}

QQuickItem *StackItem::lastItem() const
{
    const QList<QQuickItem *> children = childItems();
    return children.isEmpty() ? nullptr : children.last();
}

void StackItem::prependItem(QQuickItem *item)
{
    insertItemBefore(firstItem(), item);
}

void StackItem::appendItem(QQuickItem *item)
{
    if (item)
        item->setParentItem(this);
}

void StackItem::insertItemBefore(QQuickItem *before, QQuickItem *item)
{
    if (!item)
        return;
    item->setParentItem(this);
    // stackBefore works only between siblings, so the reparenting has to come first. Prepending to
    // an empty stack passes a null before, and prepending the bottom item passes the item itself;
    // neither needs a move.
    if (before && before != item)
        item->stackBefore(before);
}

QQuickItem *StackItem::lastItemAfter(QQuickItem *after) const
{
    const QList<QQuickItem *> children = childItems();
    // Searches from the top down: with children A, B, C, excluding C gives B, while excluding A or
    // null gives C.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (*it != after)
            return *it;
    }
    return nullptr;
}
