/*
 * Lists the regular .desktop files of one folder in sorted order; a folder that can't be opened
 * sets ec and gives an empty list instead of throwing.
 */
#include "support/SystemDesktopFiles.h"

#include <algorithm>

namespace TestSupport {

std::vector<std::filesystem::path> systemDesktopFiles()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &item : std::filesystem::directory_iterator("/usr/share/applications", ec)) {
        if (item.path().extension() == ".desktop" && item.is_regular_file(ec))
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace TestSupport
