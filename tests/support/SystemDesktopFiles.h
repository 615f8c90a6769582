#pragma once

#include <filesystem>
#include <vector>

namespace TestSupport {

/// The desktop files in /usr/share/applications that Debian packages installed on this machine, for
/// tests on realistic input; empty when there are none (tests then skip, naming the folder).
std::vector<std::filesystem::path> systemDesktopFiles();

} // namespace TestSupport
