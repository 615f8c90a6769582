/*
 * Fills a list model from the RPM database on a worker thread and hands the packages to views by
 * role. The constructor starts the query, and its result replaces the list inside a model reset,
 * so the model is empty until then. Licence texts are fetched later, from data().
 */
#include "PackageModel.h"

#include <QFutureWatcher>
#include <QtConcurrent>

PackageModel::PackageModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Being a child of the model, the watcher dies with it, so a late result cannot reach a
    // destroyed model.
    auto *watcher = new QFutureWatcher<QVector<Package>>(this);
    connect(watcher, &QFutureWatcher<QVector<Package>>::finished, this, [this, watcher] {
        beginResetModel();
        m_packages = watcher->result();
        endResetModel();
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&Package::fromRpmDb));
}

int PackageModel::rowCount(const QModelIndex &) const
{
    return m_packages.size();
}

QVariant PackageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_packages.size())
        return QVariant();
    Package &package = m_packages[index.row()];
    switch (role) {
    case NameRole:
        return package.name;
    case VersionRole:
        return package.version;
    case DescriptionRole:
        return package.description;
    case FilesRole:
        return package.files;
    case LicenseRole:
        return package.license;
    case LicenseTextRole:
        // An empty text counts as not yet read, so a package whose files yield nothing is read
        // again at the next request.
        if (package.licenseText.isEmpty())
            package.loadLicense();
        return package.licenseText;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> PackageModel::roleNames() const
{
    return {{NameRole, "name"},   {VersionRole, "version"}, {DescriptionRole, "description"},
            {FilesRole, "files"}, {LicenseRole, "license"}, {LicenseTextRole, "licenseText"}};
}
