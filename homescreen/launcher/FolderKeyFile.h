#pragma once

#include <QString>
#include <QtGlobal>

/// The "Icon" of a launcher folder's key file (GLib's key-file format, group "Desktop Entry").
namespace FolderKeyFile {

/// A folder's key file holds its icon and perhaps a few keys more, but the menu file may name any
/// path: a larger file is refused.
constexpr qint64 MaxSize = 64 * 1024;

/// The icon, or the error message in `error` when the file cannot be read or has no icon. Anything
/// but a regular file is refused at once, without waiting on it (the writer too).
QString readIcon(const QString &path, QString *error);
/// Sets the icon and writes the whole file again, in one atomic replacement, keeping its other groups
/// and keys; false with the error message when that fails.
bool writeIcon(const QString &path, const QString &icon, QString *error);

} // namespace FolderKeyFile
