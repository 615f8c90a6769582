#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QStringList>

/// One category of certificates of the key store model (or of the request model, which has the same
/// roles), sorted by name and narrowed by a search text. `filterRole` holds the category: the key
/// store model's entry types, System 0 to RootImported 7.
class CertificateModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QStringList searchRoles READ searchRoles WRITE setSearchRoles NOTIFY searchRolesChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
public:
    explicit CertificateModel(QObject *parent = nullptr);

    QStringList searchRoles() const { return m_searchRoles; }
    void setSearchRoles(const QStringList &roles);
    QString pattern() const { return m_pattern; }
    /// Searches the text literally, case-insensitive; a longer text re-tests only the rows that
    /// matched, a shorter one only those that did not.
    void setPattern(const QString &pattern);

signals:
    void searchRolesChanged();
    void patternChanged();

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int roleByName(const QString &name) const;
    bool matches(int sourceRow) const;
    bool inCategory(int sourceRow, const QModelIndex &sourceParent) const;

    QStringList m_searchRoles;
    QString m_pattern;
    QString m_previous;
    QSet<int> m_matched;
    mutable QSet<int> m_candidates;
};
