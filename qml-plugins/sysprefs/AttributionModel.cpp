/*
 * Fills a list model from JSON files on disk. Setting a new local path emits pathChanged, which
 * the constructor ties to a reload inside a model reset; the reload parses the files into a vector
 * of plain records, and each row serves one record through named roles. Files that cannot be
 * opened or parsed are passed over, so one bad file does not cost the others.
 */
#include "AttributionModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QVector<Attribution> readAttributions(const QString &location)
{
    QStringList files;
    if (QFileInfo(location).isFile()) {
        files.append(location);
    } else {
        QDir directory(location);
        directory.setNameFilters({QStringLiteral("*.json")});
        directory.setFilter(QDir::Files);
        // Sorting by name keeps the row order the same from one load to the next.
        directory.setSorting(QDir::Name);
        for (const QFileInfo &file : directory.entryInfoList())
            files.append(file.absoluteFilePath());
    }

    QVector<Attribution> attributions;
    for (const QString &fileName : qAsConst(files)) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError)
            continue;
        // A file may hold a single object instead of an array: {"name": "X"} is read like
        // [{"name": "X"}].
        const QJsonArray elements = document.isArray() ? document.array() : QJsonArray{document.object()};
        for (const QJsonValue &element : elements) {
            if (!element.isObject())
                continue;
            const QJsonObject work = element.toObject();
            // Missing or non-string keys become empty strings; the entry still gets a row.
            attributions.append(
                {work.value(QStringLiteral("name")).toString(), work.value(QStringLiteral("author")).toString(),
                 work.value(QStringLiteral("license")).toString(), work.value(QStringLiteral("from")).toString()});
        }
    }
    return attributions;
}

} // namespace

AttributionModel::AttributionModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Connected before any outside handler can be, so the rows are already reloaded when other
    // direct pathChanged handlers run.
    connect(this, &AttributionModel::pathChanged, this, &AttributionModel::reloadModel);
}

void AttributionModel::setPath(const QUrl &path)
{
    if (path == m_path || !path.isLocalFile())
        return;
    m_path = path;
    emit pathChanged();
}

void AttributionModel::reloadModel()
{
    beginResetModel();
    const QString location = m_path.toLocalFile();
    // A path where nothing exists keeps the previous rows.
    if (QFileInfo::exists(location))
        m_attributions = readAttributions(location);
    endResetModel();
    emit countChanged();
}

int AttributionModel::rowCount(const QModelIndex &) const
{
    return m_attributions.size();
}

QVariant AttributionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Attribution &attribution = m_attributions.at(index.row());
    switch (role) {
    case NameRole:
        return attribution.name;
    case AuthorRole:
        return attribution.author;
    case LicenseRole:
        return attribution.license;
    case FromRole:
        return attribution.from;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> AttributionModel::roleNames() const
{
    return {{NameRole, "name"}, {AuthorRole, "author"}, {LicenseRole, "license"}, {FromRole, "from"}};
}
