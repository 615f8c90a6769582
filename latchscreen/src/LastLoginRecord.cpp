#include "LastLoginRecord.h"

#include <QByteArray>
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

/// Whether a line of the file, as bytes without its newline, is a record line: exactly one "=", with
/// the key before it.
bool isRecordLine(const QByteArray &line)
{
    const int keyLength = int(qstrlen(Key));
    return line.startsWith(Key) && line.indexOf('=') == keyLength && line.indexOf('=', keyLength + 1) < 0;
}

/// The content with every record line set to `uid`, byte for byte otherwise.
QByteArray rewritten(const QByteArray &content, quint32 uid)
{
    const QByteArray record = QByteArray(Key) + '=' + QByteArray::number(uid) + '\n';
    QByteArray result;
    result.reserve(content.size());
    for (int start = 0; start < content.size();) {
        const int newline = content.indexOf('\n', start);
        const int end = newline < 0 ? int(content.size()) : newline + 1;
        const QByteArray line = content.mid(start, end - start);
        const QByteArray text = newline < 0 ? line : line.chopped(1);
        start = end;
        if (isRecordLine(text)) {
            result += record;
            continue;
        }
        if (!text.isEmpty() && text.count('=') != 1)
            qWarning() << "Wrong line in environment file:" << text;
        result += line;
    }
    return result;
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
    QByteArray content;
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (exists) {
        QFile current(path);
        if (!current.open(QIODevice::ReadOnly)) {
            qCritical() << "Can't open environment file:" << path;
            return false;
        }
        content = current.readAll();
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
    replacement.write(rewritten(content, uid));
    if (!replacement.commit()) {
        qCritical() << "Can't write environment file:" << path << replacement.errorString();
        return false;
    }
    return true;
}

} // namespace Talvor::LastLoginRecord
