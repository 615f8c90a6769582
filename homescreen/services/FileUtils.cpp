/*
 * Wraps Qt's file classes in stateless calls; uniqueFileName() only looks for a free name and
 * creates nothing.
 */
#include "FileUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

bool FileUtils::exists(const QString &fileName) const
{
    return QFileInfo::exists(fileName);
}

void FileUtils::mkdir(const QString &path) const
{
    QDir().mkdir(path);
}

QString FileUtils::uniqueFileName(const QString &path, const QString &base) const
{
    // Without a placeholder every number gives the same name: counting could never end.
    if (!base.contains(QLatin1String("%1")))
        return base;
    // The date format carries its own "%1" through, so "shot_%1.png" becomes
    // "shot_20261218_%1.png" and the loop can fill in the number.
    const QString dated = base.arg(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_%1")));
    const QDir directory(path);
    for (int number = 1;; ++number) {
        const QString candidate = dated.arg(number, 3, 10, QLatin1Char('0'));
        if (!directory.exists(candidate))
            return candidate;
    }
}
