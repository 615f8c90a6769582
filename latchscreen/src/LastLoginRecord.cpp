#include "LastLoginRecord.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvor::LastLoginRecord {
namespace {

QStringList splitLine(const QString &line)
{
    return line.split(QLatin1Char('='), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

/// The file's lines as a line reader gives them: a final newline ends the last line, it adds none.
QStringList linesOf(const QString &content)
{
    QStringList lines = content.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

bool read(const QString &path, quint32 &uid)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Can't open env file:" << path << " Use default UID:" << uid;
        return false;
    }
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            continue;
        const QStringList parts = splitLine(line);
        if (parts.size() != 2) {
            qWarning() << "Wrong line in environment file:" << line;
            continue;
        }
        if (parts.at(0) == QLatin1String(Key)) {
            uid = parts.at(1).toUInt(nullptr, 10);
            qDebug() << parts.at(0) << uid;
            break;
        }
    }
    return true;
}

bool write(const QString &path, quint32 uid)
{
    qInfo() << "writeLastLoginUID" << uid;
    QString content;
    QFile current(path);
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (exists) {
        if (!current.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCritical() << "Can't open environment file:" << path;
            return false;
        }
        content = QString::fromUtf8(current.readAll());
        current.close();
    }

    QStringList lines;
    for (const QString &line : linesOf(content)) {
        if (line.isEmpty()) {
            lines.append(line);
            continue;
        }
        const QStringList parts = splitLine(line);
        if (parts.size() != 2) {
            qWarning() << "Wrong line in environment file:" << line;
            lines.append(line);
        } else if (parts.at(0) == QLatin1String(Key)) {
            lines.append(QLatin1String(Key) + QLatin1Char('=') + QString::number(uid));
        } else {
            lines.append(line);
        }
    }

    // The file is shared with the whole system: a new file takes its place in one step, so a crash
    // never leaves it half written. Only where the folder takes no new file is it written in place.
    QSaveFile replacement(path);
    replacement.setDirectWriteFallback(true);
    if (!replacement.open(QIODevice::WriteOnly)) {
        qCritical() << "Can't open environment file:" << path;
        return false;
    }
    if (exists) {
        const int descriptor = replacement.handle();
        if (::fchmod(descriptor, status.st_mode & 07777) != 0 ||
            ::fchown(descriptor, status.st_uid, status.st_gid) != 0)
            qWarning() << "Can't keep the mode and owner of" << path;
    }
    replacement.write(lines.join(QLatin1Char('\n')).toUtf8());
    if (!replacement.commit()) {
        qCritical() << "Can't write environment file:" << path << replacement.errorString();
        return false;
    }
    return true;
}

} // namespace Talvor::LastLoginRecord
