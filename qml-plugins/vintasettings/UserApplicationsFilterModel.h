#pragma once

#include <QSortFilterProxyModel>

/// Narrows a per-application settings model to the applications the sandbox allows (filter 0) or
/// those that start automatically (filter 1); any other filter, the starting -1 included, keeps none.
class UserApplicationsFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY filterChanged)

public:
    explicit UserApplicationsFilterModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }
    int filter() const { return m_filter; }
    void setFilter(int filter);

signals:
    void countChanged();
    void filterChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_filter = -1;
};
