#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

/// Reads the launcher's own files (the menu file, folder key files) without ever waiting on what a
/// path may name besides a file: a FIFO or a device would block the program's only thread. The
/// shared bounded reader in Qt's terms.
namespace RegularFile {

struct Contents {
    enum Status { Read, Missing, NotRegular, Failed };
    Status status = Failed;
    /// At most the limit's bytes.
    QByteArray bytes;
    /// The file holds more than the limit.
    bool truncated = false;
    /// Why it was not read, for a log line.
    QString error;
};

/// The first `limit` bytes of the regular file at `path`.
Contents read(const QString &path, qint64 limit);

} // namespace RegularFile
