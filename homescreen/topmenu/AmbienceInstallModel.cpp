/*
 * Presents two sources of rows as one list: rows 0 to m_sourceCount - 1 mirror the source model,
 * and the entries of m_installing follow. Signals of the store client on the session bus append or
 * cancel entries, while the source's own signals drive the front part. When the source gains a row
 * with the path of an entry, that entry is turned into the source row. Both counters change
 * between the begin and end calls of the model, so that views see a row count that fits each
 * announcement.
 */
#include "AmbienceInstallModel.h"

#include <QColor>
#include <QDBusConnection>
#include <QDebug>
#include <QUrl>

namespace {

const QString StorePath = QStringLiteral("/StoreClient");
const QString StoreInterface = QStringLiteral("com.vinta.vintastore");

// A name that the source does not have gives 0, which is Qt::DisplayRole.
int roleNamed(const QHash<int, QByteArray> &roles, const QByteArray &name)
{
    return roles.key(name, 0);
}

// Keeps just the hue, at full saturation and the given brightness: a dull red becomes a vivid red
// at 0.9 and a very dark one at 0.2. A grey has no hue and stays grey.
QColor highlightShade(const QVariant &colour, qreal value)
{
    return QColor::fromHsvF(colour.value<QColor>().hsvHueF(), 1.0, value, 1.0).toRgb();
}

} // namespace

AmbienceInstallModel::AmbienceInstallModel(QObject *parent)
    : QAbstractListModel(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slots are looked up by this text at run time, so renaming one or changing its parameters
    // still compiles but makes the connection fail.
    if (!bus.connect(QString(), StorePath, StoreInterface, QStringLiteral("installingAmbience"), this,
                     SLOT(_q_ambienceInstalling(QString, QString, QString)))) {
        qWarning() << Q_FUNC_INFO;
        qWarning() << "Unable to connect to store client install signal";
        // Without install signals there would be no placeholder to cancel, so the second
        // connection is not attempted.
        return;
    }
    if (!bus.connect(QString(), StorePath, StoreInterface, QStringLiteral("cancelledAmbience"), this,
                     SLOT(_q_ambienceCanceled(QString)))) {
        qWarning() << Q_FUNC_INFO;
        qWarning() << "Unable to connect to store client abort signal";
    }
}

QObject *AmbienceInstallModel::source() const
{
    return m_source;
}

void AmbienceInstallModel::setSource(QObject *source)
{
    if (source == m_source)
        return;
    dropSource();
    // Null, or an object that is not an item model, leaves this model without a source, and the
    // change is still announced.
    if (auto *model = qobject_cast<QAbstractItemModel *>(source)) {
        const int count = model->rowCount();
        // An empty source must skip the announcement, as the range would run from 0 to -1. Source
        // rows go in front, which moves existing placeholders down by count.
        if (count > 0)
            beginInsertRows(QModelIndex(), 0, count - 1);
        m_source = model;
        m_sourceCount = count;
        const auto roles = model->roleNames();
        m_urlRole = roleNamed(roles, "url");
        m_displayNameRole = roleNamed(roles, "displayName");
        m_highlightColorRole = roleNamed(roles, "highlightColor");
        m_coverImageRole = CoverImageRole;
        connect(model, &QAbstractItemModel::rowsRemoved, this, &AmbienceInstallModel::_q_rowsRemoved);
        connect(model, &QAbstractItemModel::rowsInserted, this, &AmbienceInstallModel::_q_rowsInserted);
        connect(model, &QAbstractItemModel::dataChanged, this, &AmbienceInstallModel::_q_dataChanged);
        connect(model, &QObject::destroyed, this, &AmbienceInstallModel::sourceDestroyed);
        if (count > 0)
            endInsertRows();
    }
    emit sourceChanged();
}

// Removes the source's rows and keeps the placeholders: with 3 source rows and 2 placeholders,
// rows 0 to 2 go and the placeholders become rows 0 and 1.
void AmbienceInstallModel::dropSource()
{
    const bool removing = m_sourceCount > 0;
    if (removing)
        beginRemoveRows(QModelIndex(), 0, m_sourceCount - 1);
    // When the source is being destroyed, Qt has already cleared this pointer. The row count above
    // therefore comes from m_sourceCount and not from the source.
    if (m_source)
        m_source->disconnect(this);
    m_source = nullptr;
    if (removing) {
        m_sourceCount = 0;
        endRemoveRows();
    }
}

// A destroyed source can no longer be read: its rows go, the placeholders stay.
void AmbienceInstallModel::sourceDestroyed()
{
    dropSource();
    emit sourceChanged();
}

QHash<int, QByteArray> AmbienceInstallModel::roleNames() const
{
    if (!m_source)
        return {};
    auto roles = m_source->roleNames();
    roles.insert(InstallingRole, "installing");
    roles.insert(CoverImageRole, "coverImage");
    roles.insert(HighlightBackgroundColorRole, "highlightBackgroundColor");
    roles.insert(HighlightDimmerColorRole, "highlightDimmerColor");
    return roles;
}

int AmbienceInstallModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_sourceCount + m_installing.size();
}

QVariant AmbienceInstallModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return {};
    const int row = index.row();
    if (row >= m_sourceCount) {
        // With 3 source rows, row 4 is entry 1 of the placeholders.
        const int entry = row - m_sourceCount;
        return entry < m_installing.size() ? placeholderData(m_installing.at(entry), role) : QVariant();
    }
    return sourceData(row, role);
}

QVariant AmbienceInstallModel::placeholderData(const Installing &entry, int role) const
{
    if (role == InstallingRole)
        return true;
    if (role == m_urlRole)
        return QUrl::fromLocalFile(entry.filePath);
    if (role == m_displayNameRole)
        return entry.displayName;
    // The cover is parsed as a URL, whereas filePath above is taken as a plain local path.
    if (role == m_coverImageRole)
        return QUrl(entry.coverImage, QUrl::TolerantMode);
    return {};
}

QVariant AmbienceInstallModel::sourceData(int row, int role) const
{
    if (role == InstallingRole)
        return false;
    // While dropSource() is announcing a removal the rows are still counted but the source is
    // gone, so a view that reads them gets an empty value.
    if (!m_source)
        return {};
    const QModelIndex sourceIndex = m_source->index(row, 0);
    switch (role) {
    case HighlightBackgroundColorRole:
        return highlightShade(sourceIndex.data(m_highlightColorRole), 0.9);
    case HighlightDimmerColorRole:
        return highlightShade(sourceIndex.data(m_highlightColorRole), 0.2);
    default:
        return sourceIndex.data(role);
    }
}

// Source rows have the same numbers here, so the range is passed on unchanged. Both ends are
// included: 2 to 4 takes away 3 rows.
void AmbienceInstallModel::_q_rowsRemoved(const QModelIndex &parent, int begin, int end)
{
    if (parent.isValid())
        return;
    beginRemoveRows(QModelIndex(), begin, end);
    m_sourceCount -= end - begin + 1;
    endRemoveRows();
}

void AmbienceInstallModel::announceSourceRows(int first, int last)
{
    beginInsertRows(QModelIndex(), first, last);
    m_sourceCount += last - first + 1;
    endInsertRows();
}

// The source already holds all the new rows, but views learn of them piece by piece, so that a
// placeholder can move into its place. Take source rows A, B and placeholders X, Y, with N and Y
// inserted as rows 2 to 3. N matches nothing and waits. Y matches, so N is announced first, which
// puts X at 3 and Y at 4; then Y moves from 4 to 3. The result is A, B, N, Y, X.
void AmbienceInstallModel::_q_rowsInserted(const QModelIndex &parent, int begin, int end)
{
    if (parent.isValid() || end < begin || !m_source)
        return;
    // The first new row that views have not been told of; rows from here up to the current one are
    // still waiting.
    int pending = begin;
    for (int row = begin; row <= end; ++row) {
        const QString path = m_source->index(row, 0).data(m_urlRole).toUrl().toLocalFile();
        for (int i = 0; i < m_installing.size();) {
            if (m_installing.at(i).filePath != path) {
                ++i;
                continue;
            }
            if (pending < row)
                announceSourceRows(pending, row - 1);
            const int placeholder = m_sourceCount + i;
            // The first placeholder may already stand where the new row belongs. Qt refuses a move
            // of a row onto itself, so the row then changes sides without one.
            const bool moving = placeholder != row;
            if (moving)
                beginMoveRows(QModelIndex(), placeholder, placeholder, QModelIndex(), row);
            // One entry fewer and one source row more leave the total unchanged, as a move
            // requires.
            m_installing.remove(i);
            ++m_sourceCount;
            if (moving)
                endMoveRows();
            // The row now answers from the source, so its values have changed, InstallingRole from
            // true to false among them.
            emit dataChanged(index(row), index(row));
            emit ambienceInstalled(row);
            pending = row + 1;
        }
    }
    if (pending <= end)
        announceSourceRows(pending, end);
}

void AmbienceInstallModel::_q_dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                          const QVector<int> &roles)
{
    if (topLeft.parent().isValid() || topLeft.column() != 0)
        return;
    emit dataChanged(index(topLeft.row()), index(bottomRight.row()), roles);
}

void AmbienceInstallModel::_q_ambienceInstalling(const QString &filePath, const QString &displayName,
                                                 const QString &coverImage)
{
    const QUrl url = QUrl::fromLocalFile(filePath);
    // Without a source the loop starts at -1 and does not run. An ambience that the source already
    // has gets no placeholder.
    for (int row = m_source ? m_sourceCount - 1 : -1; row >= 0; --row) {
        if (m_source->index(row, 0).data(m_urlRole).toUrl() == url)
            return;
    }
    // Keeps file paths unique among the placeholders, which the cancel slot relies on when it
    // stops at the first match.
    for (const Installing &entry : qAsConst(m_installing)) {
        if (entry.filePath == filePath)
            return;
    }
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    m_installing.append({filePath, displayName, coverImage});
    endInsertRows();
    emit ambienceInstalling(displayName, coverImage);
}

void AmbienceInstallModel::_q_ambienceCanceled(const QString &filePath)
{
    // A path without a placeholder is ignored and nothing is announced.
    for (int i = m_installing.size() - 1; i >= 0; --i) {
        if (m_installing.at(i).filePath != filePath)
            continue;
        beginRemoveRows(QModelIndex(), m_sourceCount + i, m_sourceCount + i);
        m_installing.remove(i);
        endRemoveRows();
        emit ambienceInstallationCanceled();
        return;
    }
}

void AmbienceInstallModel::highlightColorChanged()
{
    // Without placeholders the range would start beyond the last row.
    if (m_installing.isEmpty())
        return;
    emit dataChanged(index(m_sourceCount), index(rowCount() - 1),
                     {m_highlightColorRole, HighlightBackgroundColorRole, HighlightDimmerColorRole});
}
