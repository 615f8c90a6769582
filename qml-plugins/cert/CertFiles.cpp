#include "CertFiles.h"

#include "common/BoundedFile.h"

#include <QFile>

namespace CertFiles {

std::optional<QByteArray> read(const QString &path)
{
    const std::optional<std::string> content =
        Common::readRegularFile(QFile::encodeName(path).toStdString(), MaxBytes, Common::Links::Follow);
    if (!content)
        return std::nullopt;
    return QByteArray(content->data(), int(content->size()));
}

} // namespace CertFiles
