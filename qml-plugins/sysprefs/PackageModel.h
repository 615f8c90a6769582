#pragma once

#include "Package.h"

#include <QAbstractListModel>
#include <QVector>

/// The installed packages that ship licence files, read from the RPM database off the user
/// interface thread when the model is made.
class PackageModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { NameRole = Qt::UserRole + 1, VersionRole, DescriptionRole, FilesRole, LicenseRole, LicenseTextRole };

    explicit PackageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    /// The licence text is read from the package's files at its first request.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    mutable QVector<Package> m_packages;
};
