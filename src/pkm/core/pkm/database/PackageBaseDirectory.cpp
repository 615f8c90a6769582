/*
 * Deletes a package's base directory in two passes: first each entry whose name isn't in
 * stateFileNames, then the directory with whatever is left.
 */
#include "database/PackageBaseDirectory.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/StateFileNames.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace Core::PKM {

void removePackageBaseDirectory(const fs::path &baseDirectory)
{
    if (!Common::Fs::exists(baseDirectory) && !Common::Fs::isSymlink(baseDirectory))
        return;
    // A base path that is itself a link skips this pass, so that entries of the directory it
    // points to aren't deleted one by one.
    if (Common::Fs::isDirectory(baseDirectory) && !Common::Fs::isSymlink(baseDirectory)) {
        try {
            for (const auto &entry : Common::Fs::listDirectory(baseDirectory)) {
                const std::string name = entry.filename().string();
                if (std::find(stateFileNames.begin(), stateFileNames.end(), name) == stateFileNames.end())
                    Common::Fs::removeAll(entry);
            }
        } catch (const Common::Error &e) {
            // A dangling link makes the listing fail; the whole directory goes below in any order.
            Common::Log(Common::LogLevel::Warning) << e.what();
        }
    }
    Common::Fs::removeAll(baseDirectory);
}

} // namespace Core::PKM
