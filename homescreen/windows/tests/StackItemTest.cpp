/*
 * Checks that StackItem keeps its children in stacking order, bottom first, and announces changes
 * however an item joins or leaves. These items need no window; the batcher test does, because it
 * shows that several requests are merged into one update across frames.
 */
#include "StackItem.h"
#include "ItemStateUpdateBatcher.h"

#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>

namespace {

TEST(StackItemTest, ChildrenStackInTheOrderAsked)
{
    StackItem stack;
    // Declared after the stack, so they are destroyed before their parent.
    QQuickItem a, b, c, d;
    QSignalSpy itemsChanged(&stack, &StackItem::itemsChanged);

    stack.prependItem(&a); // an empty stack: as an append
    stack.appendItem(&b);
    stack.prependItem(&c);
    stack.insertItemBefore(&b, &d);
    // Step by step: a; a b; c a b; then d goes in below b.
    EXPECT_EQ(stack.childItems(), (QList<QQuickItem *>{&c, &a, &d, &b}));
    EXPECT_EQ(stack.firstItem(), &c);
    EXPECT_EQ(stack.lastItem(), &b);

    // Without a usable neighbour the item only joins, on top.
    QQuickItem e, f;
    stack.insertItemBefore(nullptr, &e);
    stack.insertItemBefore(&f, &f);
    EXPECT_EQ(stack.childItems(), (QList<QQuickItem *>{&c, &a, &d, &b, &e, &f}));

    // The topmost item other than the one given; for an item outside the stack that is the real
    // top.
    EXPECT_EQ(stack.lastItemAfter(&f), &e);
    QQuickItem stranger;
    EXPECT_EQ(stack.lastItemAfter(&stranger), &f);
    EXPECT_GE(itemsChanged.count(), 4);
}

TEST(StackItemTest, ItemsMovingInAndOutAreAnnounced)
{
    StackItem stack;
    QQuickItem item;
    QSignalSpy itemsChanged(&stack, &StackItem::itemsChanged);
    EXPECT_EQ(stack.lastItemAfter(nullptr), nullptr);

    stack.appendItem(&item);
    EXPECT_EQ(itemsChanged.count(), 1);
    EXPECT_EQ(stack.firstItem(), &item);
    EXPECT_EQ(stack.lastItemAfter(&item), nullptr);

    // The item leaves without any call on the stack, which must notice by itself.
    item.setParentItem(nullptr);
    EXPECT_EQ(itemsChanged.count(), 2);
    EXPECT_EQ(stack.firstItem(), nullptr);
    EXPECT_EQ(stack.lastItem(), nullptr);
}

TEST(ItemStateUpdateBatcherTest, RequestsWithinAFrameGiveOneUpdate)
{
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(32, 32);
    ItemStateUpdateBatcher batcher(window.contentItem());
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isExposed(); }));
    QSignalSpy stateUpdate(&batcher, &ItemStateUpdateBatcher::stateUpdate);
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);

    batcher.requestStateUpdate();
    batcher.requestStateUpdate();
    batcher.requestStateUpdate();
    ASSERT_TRUE(spinUntil([&] { return stateUpdate.count() == 1; }));
    // Counted after the update, so the wait below needs one more whole frame, in which a second
    // update would show.
    const int framesSoFar = frames.count();
    window.update();
    ASSERT_TRUE(spinUntil([&] { return frames.count() > framesSoFar; }));

    EXPECT_EQ(stateUpdate.count(), 1);
}

} // namespace
