#pragma once

#include "foundation/FolderWorkers.h"

#include <filesystem>
#include <vector>

namespace Common::Fs {

/// removeAll of each path, with the files and links below them unlinked on the workers, one folder
/// per worker, and the emptied directories removed on this thread afterwards. The first failure
/// stops the rest and is thrown as removeAll throws it, once no worker removes any more.
void removeAll(const std::vector<std::filesystem::path> &paths, FolderWorkers &workers);

} // namespace Common::Fs
