#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

typedef struct rpmts_s *rpmts;
typedef struct headerToken_s *Header;

/// An installed RPM package that ships licence files, as the licence page shows it.
class Package {
public:
    /// The packages of the RPM database (found by rpm's own configuration) that have licence files
    /// and are not proprietary, sorted by name in the user's collation order; empty when the
    /// configuration or the database cannot be read.
    static QVector<Package> fromRpmDb();

    /// Reads the package's licence files, once they are asked for.
    void loadLicense();

    QString name;
    QString version;
    QString description;
    /// The package's non-directory paths, one per line.
    QString files;
    QString license;
    QString licenseText;
    QStringList licenseFiles;

private:
    void getFilesFromPackage(rpmts transactionSet, Header header);
};
