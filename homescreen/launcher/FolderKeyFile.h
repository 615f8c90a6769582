#pragma once

#include <QString>

/// The "Icon" of a launcher folder's key file (GLib's key-file format, group "Desktop Entry").
namespace FolderKeyFile {

/// The icon, or the error message in `error` when the file cannot be read or has no icon.
QString readIcon(const QString &path, QString *error);
/// Sets the icon and writes the whole file again, in one atomic replacement, keeping its other groups
/// and keys; false with the error message when that fails.
bool writeIcon(const QString &path, const QString &icon, QString *error);

} // namespace FolderKeyFile
