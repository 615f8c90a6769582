/*
 * Opens the path first and judges the open descriptor afterwards, so the checks and the read
 * concern the same file even if the path changes meanwhile. The size is tested twice: the file's
 * status can refuse early, but the count of bytes read decides. Once the file is open, every
 * outcome reaches the single close, and content is set only at the end of the file.
 */
#include "BoundedFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFile {
namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString tooLarge(qsizetype maxBytes)
{
    return QStringLiteral("larger than %1 bytes").arg(maxBytes);
}

} // namespace

std::optional<QByteArray> read(const QString &path, qsizetype maxBytes, QString *error)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError();
        return std::nullopt;
    }
    std::optional<QByteArray> content;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *error = systemError();
    } else if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file");
    } else if (status.st_size > maxBytes) {
        *error = tooLarge(maxBytes);
    } else {
        // Files of the process file system tell no size; any file may grow meanwhile.
        QByteArray bytes;
        bytes.reserve(qsizetype(status.st_size) + 1);
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                *error = systemError();
                break;
            }
            if (count == 0) {
                content = std::move(bytes);
                break;
            }
            // Tested before appending, so the collected bytes stay within the limit: with a limit
            // of 100, 60 held and 41 read are refused, while exactly 100 pass.
            if (bytes.size() + count > maxBytes) {
                *error = tooLarge(maxBytes);
                break;
            }
            bytes.append(buffer, qsizetype(count));
        }
    }
    ::close(fd);
    return content;
}

} // namespace BoundedFile
