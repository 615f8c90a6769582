#pragma once

#include <QPointer>
#include <QQuickItem>

/// An item that watches, as an event filter, the events of its window or of its parent item
/// without ever taking them; the target follows the item.
class BaseEventHandler : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(FilteringType filteringType READ filteringType WRITE setFilteringType NOTIFY filteringTypeChanged)
    Q_PROPERTY(bool filtering READ isFiltering NOTIFY filteringChanged)

public:
    enum FilteringType { FilteringNone = 0, FilteringWindow = 1, FilteringParentItem = 2 };
    Q_ENUM(FilteringType)

    explicit BaseEventHandler(QQuickItem *parent = nullptr);

    FilteringType filteringType() const { return m_filteringType; }
    void setFilteringType(FilteringType type);
    /// Whether a filtered object is installed and still alive.
    bool isFiltering() const { return !m_filtered.isNull(); }

    void enableFiltering();
    void disableFiltering();
    void resetFiltering();

signals:
    void filteringTypeChanged();
    void filteringChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    QPointer<QObject> m_filtered;
    FilteringType m_filteringType = FilteringWindow;
};
