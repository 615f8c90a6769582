#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

/// Reads files that outside input names without ever waiting on them: only regular files, and only
/// up to a size, so that a FIFO, a device such as /dev/zero or a huge file costs neither the
/// bridge's event loop nor its memory.
namespace BoundedFile {

/// The whole content of the regular file at `path` (symbolic links followed), or none with the
/// reason in `error`: it cannot be opened, it is no regular file, or it holds more than `maxBytes`.
std::optional<QByteArray> read(const QString &path, qsizetype maxBytes, QString *error);

} // namespace BoundedFile
