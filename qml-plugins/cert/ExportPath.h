#pragma once

#include <QString>

/// Where a file that the plug-in writes under a name taken from outside (a stored file name, a common
/// name of an imported certificate or a token) lands: "/" and NUL become "_", the names ".", ".."
/// and names beginning with a dot are refused, and the result always lies directly inside the
/// chosen directory.
namespace ExportPath {

/// The path of `name` inside `directory`, or an empty string when the name is refused.
QString inside(const QString &directory, const QString &name);

} // namespace ExportPath
