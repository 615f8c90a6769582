#pragma once

#include <string>

namespace Daemon {

/// Refuses an id that can name no installed package (no usable directory name, or text that
/// would be shown other than it is: control characters, no UTF-8, longer than a file name), with
/// the PackageNotExist error every entry taking an id answers it with, before the id reaches a path
/// or a log line.
void checkRequestedPackageId(const std::string &id);

} // namespace Daemon
