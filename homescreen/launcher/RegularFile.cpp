#include "RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {
namespace {

Contents failure(Contents::Status status, const QString &error)
{
    Contents contents;
    contents.status = status;
    contents.error = error;
    return contents;
}

Contents failure(int error)
{
    return failure(error == ENOENT ? Contents::Missing : Contents::Failed,
                   QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

Contents read(const QString &path, qint64 limit)
{
    // Not blocking on open: a FIFO is recognised by its status before anything waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failure(errno);
    if (!S_ISREG(status.st_mode))
        return failure(Contents::NotRegular, QStringLiteral("%1 is not a regular file").arg(path));

    Contents contents;
    // One byte past the limit tells that there is more.
    contents.bytes.resize(static_cast<int>(limit + 1));
    qint64 got = 0;
    while (got < contents.bytes.size()) {
        const ssize_t count = ::read(fd, contents.bytes.data() + got, static_cast<size_t>(contents.bytes.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failure(errno);
        if (count == 0)
            break;
        got += count;
    }
    contents.truncated = got > limit;
    contents.bytes.truncate(static_cast<int>(qMin(got, limit)));
    contents.status = Contents::Read;
    return contents;
}

} // namespace RegularFile
