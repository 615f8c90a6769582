/*
 * Shows the part of a key store model that belongs to one category and fits a search text, sorted
 * by name. The inherited filter role holds the category, not a data role. As filterAcceptsRow()
 * runs, it collects the source rows of the category in m_candidates; setPattern() searches those,
 * keeps the hits in m_matched and has the filter run again. Both sets hold source row numbers, not
 * proxy rows.
 */
#include "CertificateModel.h"

#include "KeyStoreEntry.h"
#include "KeyStoreModel.h"

#include <QDebug>

CertificateModel::CertificateModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setFilterRole(0);
    // A proxy keeps the source order until sort() is called, so this call is what brings
    // lessThan() into use.
    sort(0, Qt::AscendingOrder);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void CertificateModel::setSearchRoles(const QStringList &roles)
{
    if (roles == m_searchRoles)
        return;
    m_searchRoles = roles;
    emit searchRolesChanged();
}

// Translates a role name as QML knows it into its number; -1 stands for an unknown name or a
// missing source model, and matches() skips such names.
int CertificateModel::roleByName(const QString &name) const
{
    if (!sourceModel()) {
        qWarning() << "No matching role in model:" << name;
        return -1;
    }
    return sourceModel()->roleNames().key(name.toUtf8(), -1);
}

bool CertificateModel::matches(int sourceRow) const
{
    // An empty pattern puts nothing in m_matched; filterAcceptsRow() lets rows through by testing
    // for the empty pattern itself.
    if (m_pattern.isEmpty())
        return false;
    for (const QString &name : m_searchRoles) {
        const int role = roleByName(name);
        if (role < 0)
            continue;
        const QString text = sourceModel()->data(sourceModel()->index(sourceRow, 0), role).toString().toLower();
        if (text.contains(m_pattern, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void CertificateModel::setPattern(const QString &pattern)
{
    if (pattern == m_pattern)
        return;
    // Has to be set before any branch below, since matches() reads it.
    m_pattern = pattern;
    const auto rebuild = [this] {
        m_matched.clear();
        for (int row : qAsConst(m_candidates)) {
            if (matches(row))
                m_matched.insert(row);
        }
    };
    // After an empty pattern m_matched holds no usable hits, and as any text contains the empty
    // one, the narrowing branch would otherwise be taken and find nothing to keep.
    if (m_previous.isEmpty()) {
        rebuild();
    } else if (pattern.contains(m_previous)) {
        // A longer pattern can only lose hits: going from "iv" to "ivan" tests just the rows
        // already matched. erase() returns the next position, which is why the loop has no step of
        // its own.
        for (auto row = m_matched.begin(); row != m_matched.end();)
            row = matches(*row) ? std::next(row) : m_matched.erase(row);
    } else if (m_previous.contains(pattern, Qt::CaseInsensitive)) {
        // A shorter pattern keeps its hits and may gain some: from "ivan" to "iva", only
        // candidates not yet matched are tested.
        for (int row : qAsConst(m_candidates)) {
            if (!m_matched.contains(row) && matches(row))
                m_matched.insert(row);
        }
    } else {
        rebuild();
    }
    m_previous = pattern;
    // Comes after m_matched is up to date, because the filter run it starts reads that set.
    invalidateFilter();
    emit patternChanged();
}

bool CertificateModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto name = [this](const QModelIndex &index) {
        const QString text = sourceModel()->data(index, KeyStoreModel::NameRole).toString().toLower();
        return text.isEmpty() ? qtTrId("plugin-la-unnamed") : text;
    };
    // Case is folded in the lambda, and an entry without a name sorts under the translated label
    // that stands for it.
    return QString::localeAwareCompare(name(left), name(right)) < 0;
}

bool CertificateModel::inCategory(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const int type = sourceModel()->data(index, KeyStoreModel::TypeRole).toInt();
    const int category = filterRole();
    // These two types are told by the type alone; the others need the entry itself examined below.
    if (type == KeyStoreModel::System || type == KeyStoreModel::Request)
        return type == category;
    auto entry = sourceModel()->data(index, KeyStoreModel::KeyStoreEntryRole).value<KeyStoreEntry *>();
    if (!entry || entry->data()->isNull())
        return false;
    const QCA::KeyStoreEntry *data = entry->data();
    const bool isBundle = data->type() == QCA::KeyStoreEntry::TypeKeyBundle;
    const bool hasPrivateKey = isBundle && !data->keyBundle().privateKey().isNull();
    const bool isRoot = !hasPrivateKey && entry->certificate() && entry->certificate()->isRoot();
    // Categories can overlap: a bundle with a private key in the user store passes for both User
    // and SmartCard. A certificate without a private key goes to either Imported or RootImported,
    // depending on isRoot().
    switch (category) {
    case KeyStoreModel::User:
        return isBundle && data->storeName() == QLatin1String(KeyStoreModel::UserStore);
    case KeyStoreModel::SmartCard:
        return isBundle;
    case KeyStoreModel::Imported:
        return !hasPrivateKey && !isRoot;
    case KeyStoreModel::RootImported:
        return isRoot;
    default:
        return false;
    }
}

bool CertificateModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!inCategory(sourceRow, sourceParent))
        return false;
    // Recorded before the pattern is tested, so that a row hidden by the current pattern can still
    // be found when the pattern changes.
    m_candidates.insert(sourceRow);
    return m_pattern.isEmpty() || m_matched.contains(sourceRow);
}
