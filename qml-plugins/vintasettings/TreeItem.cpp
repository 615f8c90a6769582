/*
 * Implements a tree whose nodes are found by path segment, one hash lookup per level. Insertion
 * creates the nodes a path needs, and removal prunes from the leaves upward. Queries walk down
 * through the children or up through the parent pointer, which appendChild sets. Texts are
 * resolved on each request from the stored map, so they follow the translators installed at that
 * moment.
 */
#include "TreeItem.h"

#include "SettingsLog.h"

#include <QQmlEngine>
#include <algorithm>

namespace {
constexpr int DefaultOrder = 100;
}

TreeItem::TreeItem(const QString &name, const QVariantMap &data)
    : m_name(name)
    , m_data(data)
{
    // The tree deletes its items; the models hand them to scripts, whose collector must leave them.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

TreeItem::~TreeItem()
{
    qDeleteAll(m_children);
}

QString TreeItem::type() const
{
    const QVariant value = m_data.value(QStringLiteral("type"));
    // An implicit item has an empty map and therefore reports itself as a section.
    return value.isNull() ? QStringLiteral("section") : value.toString();
}

QString TreeItem::translated(const char *idKey, const char *plainKey) const
{
    const QString id = m_data.value(QLatin1String(idKey)).toString();
    if (!id.isEmpty()) {
        const QByteArray idBytes = id.toLocal8Bit();
        const QString text = qtTrId(idBytes.constData());
        // qtTrId returns the id itself when no translator knows it; equality thus means no
        // translation, and the plain text is used.
        if (text != id)
            return text;
    }
    return m_data.value(QLatin1String(plainKey)).toString();
}

QString TreeItem::title() const
{
    const QString text = translated("translation_id", "title");
    // The marker makes an untitled entry stand out: an item named wlan without a title shows as
    // "!!wlan".
    return text.isEmpty() ? QStringLiteral("!!") + m_name : text;
}

QString TreeItem::shortTitle() const
{
    return translated("translation_id_short", "title_short");
}

QString TreeItem::icon() const
{
    return m_data.value(QStringLiteral("icon")).toString();
}

QString TreeItem::controlIcon() const
{
    return m_data.value(QStringLiteral("controlIcon")).toString();
}

// An item with one child that has two children gives 1 for depth 1 and 3 for depth 2. A negative
// depth moves away from both stop values, so the recursion ends at the leaves.
int TreeItem::count(int depth) const
{
    if (depth == 0)
        return 0;
    int total = m_children.size();
    if (depth == 1)
        return total;
    for (const TreeItem *child : m_children)
        total += child->count(depth - 1);
    return total;
}

QStringList TreeItem::location(const TreeItem *top) const
{
    // The root has no parent and adds no name. For a/b/c the result is a, b, c; with a as top it
    // is b, c.
    if (this == top || !m_parent)
        return {};
    QStringList path = m_parent->location(top);
    path.append(m_name);
    return path;
}

QList<TreeItem *> TreeItem::getSubitems(const LessThan &lessThan, const Filter &filter, int depth) const
{
    QList<TreeItem *> result;
    if (depth == 0)
        return result;
    QList<TreeItem *> children = m_children.values();
    std::sort(children.begin(), children.end(), lessThan);
    for (TreeItem *child : children) {
        if (filter(child))
            result.append(child);
        // Descends even when the filter rejected the child, and places descendants right after
        // their ancestor, ahead of its next sibling.
        result.append(child->getSubitems(lessThan, filter, depth - 1));
    }
    return result;
}

QList<TreeItem *> TreeItem::getSubitems(const LessThan &lessThan, int depth) const
{
    return getSubitems(
        lessThan, [](const TreeItem *) { return true; }, depth);
}

TreeItem *TreeItem::findItem(const QStringList &path)
{
    if (path.isEmpty())
        return this;
    qCInfo(lcSettingsFramework) << "lookup item path:" << path << "child keys:" << m_children.keys();
    TreeItem *child = m_children.value(path.first());
    return child ? child->findItem(path.mid(1)) : nullptr;
}

// An existing item gets its map replaced and keeps its children, so a parent may be defined after
// them.
TreeItem *TreeItem::insertItem(const QStringList &path, const QVariantMap &data)
{
    if (path.isEmpty()) {
        m_data = data;
        return this;
    }
    const QString &first = path.first();
    const QStringList rest = path.mid(1);
    if (TreeItem *child = m_children.value(first))
        return child->insertItem(rest, data);
    if (rest.isEmpty()) {
        auto *child = new TreeItem(first, data);
        appendChild(child);
        return child;
    }
    // The empty map marks a step that no entry has defined so far; a later insertion at this path
    // fills it in.
    auto *implicit = new TreeItem(first, {});
    appendChild(implicit);
    return implicit->insertItem(rest, data);
}

void TreeItem::appendChild(TreeItem *child)
{
    child->m_parent = this;
    // A child already stored under this name would be replaced without being deleted, so
    // insertItem looks the name up first.
    m_children.insert(child->m_name, child);
}

void TreeItem::removeItemsIf(const Filter &predicate)
{
    // The names are copied because the loop removes entries from the hash.
    const QStringList names = m_children.keys();
    for (const QString &name : names) {
        TreeItem *child = m_children.value(name);
        child->removeItemsIf(predicate);
        if (predicate(child)) {
            // Unlinked before deletion, so slots reacting to destroyed no longer find the item in
            // the tree.
            m_children.remove(name);
            delete child;
        }
    }
}

// Gives 0 for the top itself and 1 for its child; the number is a distance only if top is this
// item or one of its ancestors.
int TreeItem::levelsBelow(const TreeItem *top) const
{
    int levels = 0;
    for (const TreeItem *item = this; item; item = item->m_parent) {
        if (item == top)
            return levels;
        ++levels;
    }
    return levels;
}

int TreeItem::entryOrder(const TreeItem *item)
{
    const QVariant order = item->m_data.value(QStringLiteral("order"));
    return order.isNull() ? DefaultOrder : order.toInt();
}

bool TreeItem::entryLessThan(const TreeItem *a, const TreeItem *b)
{
    return entryOrder(a) < entryOrder(b);
}
