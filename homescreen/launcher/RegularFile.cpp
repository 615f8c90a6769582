/*
 * Turns the shared bounded reader's result into Qt types: the path is encoded for the file system
 * on the way in, and status, bytes, truncation flag and error text are carried over on the way
 * out.
 */
#include "RegularFile.h"

#include <QFile>
#include <common/BoundedFile.h>

namespace RegularFile {

Contents read(const QString &path, qint64 limit)
{
    const Common::FilePrefix prefix =
        Common::readRegularFilePrefix(QFile::encodeName(path).toStdString(), static_cast<std::size_t>(limit));
    Contents contents;
    switch (prefix.status) {
    case Common::FilePrefix::Status::Read:
        contents.status = Contents::Read;
        break;
    case Common::FilePrefix::Status::Missing:
        contents.status = Contents::Missing;
        break;
    case Common::FilePrefix::Status::NotRegular:
        contents.status = Contents::NotRegular;
        break;
    case Common::FilePrefix::Status::Failed:
        contents.status = Contents::Failed;
        break;
    }
    contents.bytes = QByteArray::fromStdString(prefix.bytes);
    contents.truncated = prefix.truncated;
    // For something other than a regular file the message is built here from the path; every other
    // status takes over the reader's own text.
    contents.error = prefix.status == Common::FilePrefix::Status::NotRegular
                         ? QStringLiteral("%1 is not a regular file").arg(path)
                         : QString::fromLocal8Bit(prefix.error.c_str());
    return contents;
}

} // namespace RegularFile
