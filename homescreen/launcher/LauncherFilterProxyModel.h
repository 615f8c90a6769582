#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <didizurodud-uz5/LauncherModel.h>

/// The launcher's search: the top-level entries of the source model (launcher items or grid folders)
/// whose title contains the pattern as plain text. An empty pattern shows nothing; hidden
/// applications never match.
class LauncherFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(LauncherModel::ItemType filterBy READ filterBy WRITE setFilterBy NOTIFY filterByChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit LauncherFilterProxyModel(QObject *parent = nullptr);

    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    /// Folders (LauncherModel::Folder) or applications (any other value); takes effect with the next
    /// change of the pattern or the source.
    LauncherModel::ItemType filterBy() const { return m_filterBy; }
    void setFilterBy(LauncherModel::ItemType filterBy);
    int count() const { return rowCount(); }

signals:
    void patternChanged();
    void filterByChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_pattern;
    LauncherModel::ItemType m_filterBy = LauncherModel::Application;
};
