/*
 * Checks TreeItem, a tree of named nodes with a data map each, addressed by lists of names. The
 * fixture builds the same seven items below a nameless root for each test, which then walks,
 * counts and locates them, or changes them by inserting and pruning. Many expected values rest on
 * the entries' order numbers and on x, which is never inserted itself and exists only as the
 * parent of x/y.
 */
#include "TreeItem.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// A negative order leaves the key out instead of storing the number, so such an item has no order
// of its own.
QVariantMap entry(const QString &path, int order = -1)
{
    QVariantMap data{{QStringLiteral("path"), path}};
    if (order >= 0)
        data.insert(QStringLiteral("order"), order);
    return data;
}

QStringList names(const QList<TreeItem *> &items)
{
    QStringList result;
    for (const TreeItem *item : items)
        result.append(item->name());
    return result;
}

class TreeItemTest : public testing::Test {
protected:
    // root: a(10) { c(30), b(20) { d } }, e(50), x { y(5) } with x implicit, so 100
    void SetUp() override
    {
        root.insertItem({"a"}, entry("a", 10));
        // c goes in before b, so a walk that lists b first must have compared the orders, 20
        // before 30.
        root.insertItem({"a", "c"}, entry("a/c", 30));
        root.insertItem({"a", "b"}, entry("a/b", 20));
        root.insertItem({"a", "b", "d"}, entry("a/b/d"));
        root.insertItem({"e"}, entry("e", 50));
        root.insertItem({"x", "y"}, entry("x/y", 5));
    }

    TreeItem root{QString(), {}};
};

TEST_F(TreeItemTest, WalksLevelsInEntryOrderDepthFirst)
{
    const auto all = [](const TreeItem *) { return true; };
    EXPECT_EQ(names(root.getSubitems(&TreeItem::entryLessThan, all, 1)), (QStringList{"a", "e", "x"}));
    // A depth of -1 sets no limit. d comes before c because b's whole subtree is finished before
    // b's next sibling.
    EXPECT_EQ(names(root.getSubitems(&TreeItem::entryLessThan, -1)), (QStringList{"a", "b", "d", "c", "e", "x", "y"}));
    EXPECT_TRUE(root.getSubitems(&TreeItem::entryLessThan, 0).isEmpty());
    // The filter decides about each item alone: the children of a refused item still come.
    const auto notA = [](const TreeItem *item) { return item->name() != "a"; };
    // Depth 2 ends above d, which is on the third level; b and c are on the second and stay
    // although a is refused.
    EXPECT_EQ(names(root.getSubitems(&TreeItem::entryLessThan, notA, 2)), (QStringList{"b", "c", "e", "x", "y"}));
}

TEST_F(TreeItemTest, CountsLocatesAndMeasuresLevels)
{
    TreeItem *a = root.findItem({"a"});
    TreeItem *d = root.findItem({"a", "b", "d"});
    ASSERT_TRUE(a && d);
    EXPECT_EQ(root.count(0), 0);
    // The root is not counted: the first level has a, e and x, the second adds b, c and y to make
    // 6, and d on the third makes 7.
    EXPECT_EQ(root.count(), 3);
    EXPECT_EQ(root.count(2), 6);
    EXPECT_EQ(root.count(-1), 7);
    EXPECT_EQ(d->location(), (QStringList{"a", "b", "d"}));
    EXPECT_EQ(d->location(a), (QStringList{"b", "d"}));
    EXPECT_TRUE(root.location().isEmpty());
    EXPECT_TRUE(a->location(a).isEmpty());
    EXPECT_EQ(d->levelsBelow(a), 2);
    EXPECT_EQ(d->levelsBelow(d), 0);
    // A top that is not an ancestor: the item's ancestors plus one.
    EXPECT_EQ(d->levelsBelow(root.findItem({"e"})), 4);
    EXPECT_EQ(root.findItem({"a", "missing"}), nullptr);
    // An empty path finds the item the search starts from, which is also why inserting at an empty
    // path below changes the root's data.
    EXPECT_EQ(root.findItem({}), &root);
}

TEST_F(TreeItemTest, ReplacesDataOfAnExistingPathAndKeepsItsChildren)
{
    TreeItem *b = root.insertItem({"a", "b"}, entry("a/b", 1));
    EXPECT_EQ(b->data().value("order"), 1);
    // The one child is d, which survived the replacement of b's data.
    EXPECT_EQ(b->count(), 1);
    root.insertItem({}, entry("///"));
    EXPECT_EQ(root.data().value("path"), "///");
}

TEST_F(TreeItemTest, ResolvesTitlesAndTypes)
{
    TreeItem *x = root.findItem({"x"});
    // x has no data, so its title is its name marked with "!!" and its type is "section"; the
    // nameless root is left with the mark alone.
    EXPECT_EQ(x->title(), "!!x");
    EXPECT_EQ(x->type(), "section");
    EXPECT_EQ(root.title(), "!!");
    EXPECT_EQ(x->shortTitle(), QString());

    TreeItem item("n", {{"translation_id", "no-such-id"}, {"title", "Plain"}, {"type", "bool"}});
    // The translation id resolves to nothing, so the plain title is used, without the mark.
    EXPECT_EQ(item.title(), "Plain");
    EXPECT_EQ(item.type(), "bool");
}

TEST_F(TreeItemTest, PrunesChildrenBeforeTheirParents)
{
    // Removing "y" leaves "x" childless and implicit: it goes in the same call.
    root.removeItemsIf(
        [](const TreeItem *item) { return !item->hasChildren() && (item->data().isEmpty() || item->name() == "y"); });
    EXPECT_EQ(root.findItem({"x"}), nullptr);
    // d has no children either, but it has data and another name, so it stays, and a and b with
    // it.
    EXPECT_NE(root.findItem({"a", "b", "d"}), nullptr);
}

} // namespace
