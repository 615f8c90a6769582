/*
 * Lists the installed packages that ship license files, read from the RPM database, and loads the
 * text of those files on request. fromRpmDb walks the package headers, has getFilesFromPackage
 * collect the paths, drops packages that do not qualify and sorts the rest by name. loadLicense is
 * separate, so listing does not read the license files' contents.
 */
#include "Package.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmfi.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

namespace {

/// A tag's value as text; empty when the header lacks it.
QString tagText(Header header, rpmTagVal tag, rpmtd container)
{
    // With HEADERGET_MINMEM the container may point into the header, so it is used and freed
    // before this function returns.
    if (!headerGet(header, tag, container, HEADERGET_MINMEM))
        return QString();
    char *formatted = rpmtdFormat(container, RPMTD_FORMAT_STRING, nullptr);
    rpmtdFreeData(container);
    const QString text = QString::fromUtf8(formatted);
    free(formatted);
    return text;
}

} // namespace

QVector<Package> Package::fromRpmDb()
{
    QVector<Package> packages;
    // Sets up rpm's macros, among them the database path, so it must come before the database is
    // opened.
    if (rpmReadConfigFiles(nullptr, nullptr) != 0)
        return packages;
    rpmts transactionSet = rpmtsCreate();
    rpmtd container = rpmtdNew();
    rpmdbMatchIterator iterator = rpmtsInitIterator(transactionSet, RPMDBI_PACKAGES, nullptr, 0);
    // The header belongs to the iterator and is valid only until the next step, so its values are
    // copied out.
    while (Header header = rpmdbNextIterator(iterator)) {
        Package package;
        package.name = tagText(header, RPMTAG_NAME, container);
        if (package.name.isEmpty())
            continue;
        package.getFilesFromPackage(transactionSet, header);
        if (package.licenseFiles.isEmpty())
            continue;
        package.license = tagText(header, RPMTAG_LICENSE, container);
        // Only this exact text is excluded; a combined license string that contains it stays.
        if (package.license == QLatin1String("Proprietary"))
            continue;
        package.version = tagText(header, RPMTAG_VERSION, container);
        package.description = tagText(header, RPMTAG_DESCRIPTION, container);
        packages.append(package);
    }
    rpmdbFreeIterator(iterator);
    rpmtdFree(container);
    rpmtsFree(transactionSet);
    std::sort(packages.begin(), packages.end(),
              [](const Package &a, const Package &b) { return QString::localeAwareCompare(a.name, b.name) < 0; });
    return packages;
}

void Package::getFilesFromPackage(rpmts transactionSet, Header header)
{
    QStringList paths;
    rpmfi fileInfo = rpmfiNew(transactionSet, header, RPMTAG_BASENAMES, RPMFI_FLAGS_QUERY | RPMFI_NOFILEDIGESTS);
    rpmfiInit(fileInfo, 0);
    while (rpmfiNext(fileInfo) >= 0) {
        const QString path = QString::fromUtf8(rpmfiFN(fileInfo));
        // Judged by what is on disk now: a path that does not exist is no directory and is kept.
        if (QFileInfo(path).isDir())
            continue;
        paths.append(path);
        if (rpmfiFFlags(fileInfo) & RPMFILE_LICENSE)
            licenseFiles.append(path);
    }
    files = paths.join(QLatin1Char('\n'));
    rpmfiFree(fileInfo);
}

void Package::loadLicense()
{
    for (const QString &path : qAsConst(licenseFiles)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        // Text stops at the first NUL byte: a file of 10 bytes with a NUL at index 4 adds only its
        // first 4 bytes.
        licenseText.append(QString::fromUtf8(content.constData(), qstrnlen(content.constData(), content.size())));
    }
}
