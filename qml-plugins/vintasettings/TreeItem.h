#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

/// One node of the settings entry tree: a path segment, the entry map stored there, and its
/// children, which it owns.
class TreeItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString type READ type CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString shortTitle READ shortTitle CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(QString controlIcon READ controlIcon CONSTANT)

public:
    using LessThan = std::function<bool(const TreeItem *, const TreeItem *)>;
    using Filter = std::function<bool(const TreeItem *)>;

    TreeItem(const QString &name, const QVariantMap &data);
    ~TreeItem() override;

    QString name() const { return m_name; }
    QString type() const;
    QString title() const;
    QString shortTitle() const;
    QString icon() const;
    QString controlIcon() const;

    /// Descendants up to `depth` levels (all of them when negative), counted.
    Q_INVOKABLE int count(int depth = 1) const;
    /// Names from below `top` (the root when null) down to this item.
    Q_INVOKABLE QStringList location(const TreeItem *top = nullptr) const;
    Q_INVOKABLE QVariantMap data() const { return m_data; }

    /// Depth-first walk of at most `depth` levels, each level sorted by `lessThan`; `filter` decides
    /// about each item alone, never about its descendants.
    QList<TreeItem *> getSubitems(const LessThan &lessThan, const Filter &filter, int depth) const;
    QList<TreeItem *> getSubitems(const LessThan &lessThan, int depth) const;
    TreeItem *findItem(const QStringList &path);
    /// Stores the map at the path below this item, creating implicit items on the way.
    TreeItem *insertItem(const QStringList &path, const QVariantMap &data);
    void appendChild(TreeItem *child);
    /// Deletes every descendant the predicate holds for, children before their parent.
    void removeItemsIf(const Filter &predicate);
    int levelsBelow(const TreeItem *top) const;
    TreeItem *parentItem() const { return m_parent; }
    bool hasChildren() const { return !m_children.isEmpty(); }

    /// The order entries are listed in: "order", 100 when absent.
    static bool entryLessThan(const TreeItem *a, const TreeItem *b);
    static int entryOrder(const TreeItem *item);

private:
    QString translated(const char *idKey, const char *plainKey) const;

    QString m_name;
    QHash<QString, TreeItem *> m_children;
    QVariantMap m_data;
    TreeItem *m_parent = nullptr;
};
