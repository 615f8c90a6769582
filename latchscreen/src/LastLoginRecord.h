#pragma once

#include <QString>
#include <QtGlobal>

/// The user id of the last logged-in user in the system environment file ("LAST_LOGIN_UID=<uid>").
namespace Talvor::LastLoginRecord {

/// The key of the record's line.
inline constexpr const char *Key = "LAST_LOGIN_UID";
/// Where the record lives on a device.
inline constexpr const char *EnvironmentFile = "/etc/environment";
/// The largest environment file that is read, and so rewritten: a few lines of variables, with room
/// to spare. The file is read whole before the unlock screen shows anything.
inline constexpr qint64 MaxFileSize = 1024 * 1024;

/// Reads the first record line of `path` into `uid` (0 when its value is not a number); `uid` stays
/// as it is without one. False when the file cannot be opened, is no regular file (a FIFO, a
/// device) or is larger than MaxFileSize.
bool read(const QString &path, quint32 &uid);

/// Sets every record line of `path` to `uid`, ended with a newline; every other byte of the file
/// stays as it is (another line without one, bytes of any encoding), and no line is added. The file
/// is replaced whole, with its mode and owner, so no reader ever sees it half written. False, with
/// the file left as it is, when it cannot be read (as `read` says) or replaced.
bool write(const QString &path, quint32 uid);

} // namespace Talvor::LastLoginRecord
