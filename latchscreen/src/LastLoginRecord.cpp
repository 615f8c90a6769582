#include "LastLoginRecord.h"

#include "common/BoundedFile.h"
#include "common/DisplayText.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvor::LastLoginRecord {
namespace {

QStringList splitLine(const QString &line)
{
    return line.split(QLatin1Char('='), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

/// The lines of one pass over the file that are no "key=value" line, in the log: each escaped and
/// cut, and only the first few, so that neither a long line nor many of them flood the log at every
/// read and write.
class WrongLines {
public:
    static constexpr int Shown = 10;

    WrongLines() = default;
    WrongLines(const WrongLines &) = delete;
    WrongLines &operator=(const WrongLines &) = delete;
    ~WrongLines()
    {
        if (m_count > Shown)
            qWarning().noquote() << QStringLiteral("%1 more wrong lines in environment file").arg(m_count - Shown);
    }

    void add(const QByteArray &line)
    {
        if (++m_count <= Shown)
            qWarning().noquote() << "Wrong line in environment file:"
                                 << '"' + QString::fromStdString(Common::displayText(line.toStdString())) + '"';
    }

private:
    int m_count = 0;
};

/// The file's content, or none with the reason in `error`.
std::optional<QByteArray> readFile(const QString &path, bool &missing, QString &error)
{
    const Common::FilePrefix file =
        Common::readRegularFilePrefix(QFile::encodeName(path).toStdString(), std::size_t(MaxFileSize));
    missing = file.status == Common::FilePrefix::Status::Missing;
    if (file.status == Common::FilePrefix::Status::Read && !file.truncated)
        return QByteArray::fromStdString(file.bytes);
    error =
        file.truncated ? QStringLiteral("larger than %1 bytes").arg(MaxFileSize) : QString::fromStdString(file.error);
    return std::nullopt;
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
    WrongLines wrong;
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
            wrong.add(text);
        result += line;
    }
    return result;
}

} // namespace

bool read(const QString &path, quint32 &uid)
{
    bool missing = false;
    QString error;
    const std::optional<QByteArray> content = readFile(path, missing, error);
    if (!content) {
        qWarning() << "Can't open env file:" << path << " Use default UID:" << uid << error;
        return false;
    }
    QTextStream stream(*content);
    WrongLines wrong;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            continue;
        const QStringList parts = splitLine(line);
        if (parts.size() != 2) {
            wrong.add(line.toUtf8());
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
    bool missing = false;
    QString error;
    const std::optional<QByteArray> current = readFile(path, missing, error);
    if (!current && !missing) {
        qCritical() << "Can't open environment file:" << path << error;
        return false;
    }
    const QByteArray content = current.value_or(QByteArray());
    struct stat status {};
    const bool exists = !missing && ::stat(QFile::encodeName(path).constData(), &status) == 0;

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
