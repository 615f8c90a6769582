/*
 * Finds and reads terms-of-use texts by locale name. The three public readers differ just in the
 * path prefix they give to load(), which lets findFile() choose a file and splits it into a title
 * and a body. The vendor path is set from outside and forms both vendor prefixes; files are looked
 * up afresh at each request, with no caching.
 */
#include "TermsOfUseManager.h"

#include <QDebug>
#include <QFile>

namespace {

const QString English = QStringLiteral("en_GB");

/// The first existing file of the locale's candidates; English when none exists, with a warning.
QString findFile(const QString &namePrefix, const QString &localeName, bool warn)
{
    // The candidates are tried in this order: for "fi_FI.UTF-8" the endings are fi_FI.UTF-8.txt,
    // fi.txt and then fi_FI.txt.
    QStringList candidates{namePrefix + localeName + QStringLiteral(".txt"),
                           namePrefix + localeName.left(2) + QStringLiteral(".txt")};
    const int dot = localeName.indexOf(QLatin1Char('.'));
    if (dot > 0)
        candidates.append(namePrefix + localeName.left(dot) + QStringLiteral(".txt"));
    for (const QString &candidate : qAsConst(candidates)) {
        if (QFile::exists(candidate))
            return candidate;
    }
    // Ends the recursion: the fallback call below passes this same name, so a miss there returns
    // an empty string.
    if (localeName == English)
        return QString();
    if (warn)
        qWarning() << "TermsOfUseManager: unable to load locale-specific terms for locale" << localeName;
    return findFile(namePrefix, English, false);
}

} // namespace

TermsOfUseManager::TermsOfUseManager(QObject *parent)
    : TermsOfUseManager(QString::fromLatin1(DefaultPlatformDirectory), parent)
{
}

TermsOfUseManager::TermsOfUseManager(const QString &platformDirectory, QObject *parent)
    : QObject(parent)
    , m_platformDirectory(platformDirectory)
{
}

void TermsOfUseManager::setVendorPath(const QString &path)
{
    if (path == m_vendorPath)
        return;
    m_vendorPath = path;
    emit vendorPathChanged();
}

bool TermsOfUseManager::hasVendorTermsOfUse() const
{
    return !m_vendorPath.isEmpty() && QFile::exists(m_vendorPath);
}

QStringList TermsOfUseManager::platformTermsOfUse(const QString &localeName) const
{
    return load(m_platformDirectory + QStringLiteral("/talvor_termsofuse-"), localeName);
}

QStringList TermsOfUseManager::vendorTermsOfUse(const QString &localeName) const
{
    return load(m_vendorPath + QStringLiteral("/full/"), localeName);
}

QStringList TermsOfUseManager::vendorTermsSummary(const QString &localeName) const
{
    return load(m_vendorPath + QStringLiteral("/summary/"), localeName);
}

QStringList TermsOfUseManager::load(const QString &namePrefix, const QString &localeName) const
{
    const QString fileName = findFile(namePrefix, localeName, true);
    if (fileName.isEmpty()) {
        qWarning() << "TermsOfUseManager: unable to load either the specified locale or the English terms";
        return {};
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "TermsOfUseManager: unable to load terms from file" << fileName;
        qWarning() << file.errorString();
        return {};
    }
    // A file with the lines "Terms", "" and "Text" gives the title "Terms" and the body "Text". An
    // empty file gives two empty strings, unlike the empty list of a failure.
    const QString title = QString::fromUtf8(file.readLine()).trimmed();
    const QString body = QString::fromUtf8(file.readAll()).trimmed();
    return {title, body};
}
