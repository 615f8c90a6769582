#pragma once

#include <QQuickItem>

/// An item whose child items form a stack: the first child at the bottom, the last on top.
class StackItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem *firstItem READ firstItem NOTIFY itemsChanged)
    Q_PROPERTY(QQuickItem *lastItem READ lastItem NOTIFY itemsChanged)

public:
    explicit StackItem(QQuickItem *parent = nullptr);
    ~StackItem() override;

    QQuickItem *firstItem() const;
    QQuickItem *lastItem() const;

    Q_INVOKABLE void prependItem(QQuickItem *item);
    Q_INVOKABLE void appendItem(QQuickItem *item);
    Q_INVOKABLE void insertItemBefore(QQuickItem *before, QQuickItem *item);
    /// The topmost child that is not `after`, or null.
    Q_INVOKABLE QQuickItem *lastItemAfter(QQuickItem *after) const;

signals:
    void itemsChanged();

private:
    QMetaObject::Connection m_childrenChanged;
};
