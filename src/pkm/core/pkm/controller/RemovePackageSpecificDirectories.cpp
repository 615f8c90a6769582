#include "controller/RemovePackageSpecificDirectories.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/ConfinedTree.h"
#include "database/PackageNames.h"

#include <filesystem>
#include <iomanip>
#include <optional>
#include <string>
#include <vector>

using Common::Log;
using Common::LogLevel;

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

/// A directory to delete, and the tree below which no link may be followed on the way to it.
struct PackageDirectory {
    fs::path path;
    fs::path confinedTo;
};

/// The record's value, when it can name one directory; an empty value counts as absent, and one
/// that would lead elsewhere ("..", "a/b") is ignored with a warning.
std::optional<std::string> directoryName(const PackageRecord &record, const std::string &key)
{
    const auto value = recordValue(record, key);
    if (!value || value->empty())
        return std::nullopt;
    if (isSafePathElement(*value))
        return value;
    Log(LogLevel::Warning) << "Ignoring " << key
                           << " of the removed package, it is no directory name: " << std::quoted(*value);
    return std::nullopt;
}

/// Every entry named `id` in the directories that lie directly in the secure store. A directory
/// that cannot be listed is logged and skipped.
void appendSecureStoreEntries(std::vector<PackageDirectory> &directories, const std::string &id)
{
    const fs::path store = Common::Fs::rootFsPath() / "home/sstore";
    try {
        if (!Common::Fs::isDirectory(store))
            return;
        for (const auto &owner : Common::Fs::listDirectory(store)) {
            if (Common::Fs::isSymlink(owner) || !Common::Fs::isDirectory(owner))
                continue;
            for (const auto &entry : Common::Fs::listDirectory(owner)) {
                if (entry.filename() == id)
                    directories.push_back({entry, store});
            }
        }
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't list package specific directories in " << store;
    }
}

void removeDirectory(const PackageDirectory &directory)
{
    try {
        const ConfinedTree tree(directory.confinedTo);
        if (tree.exists(directory.path))
            tree.removeAll(directory.path);
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't remove package specific directory: "
                               << std::quoted(directory.path.string());
    }
}

} // namespace

RemovePackageSpecificDirectories::RemovePackageSpecificDirectories(IDeveloperModeProxy &developerMode)
    : m_developerMode(developerMode)
{
}

void RemovePackageSpecificDirectories::run(const PackageRecord &record, const Parameters &parameters)
{
    // Developers keep their data between reinstalls only on a device in developer mode.
    if (parameters.keepUserData() && m_developerMode.isEnabled())
        return;
    const auto id = directoryName(record, "general.id");
    const auto org = directoryName(record, "general.orgname");
    const auto app = directoryName(record, "general.appname");

    std::vector<fs::path> homes;
    try {
        homes = Common::Fs::usersHomeDirectories();
    } catch (const Common::Error &error) {
        Log(LogLevel::Error) << error.what();
        return;
    }

    std::vector<PackageDirectory> directories;
    for (const auto &home : homes) {
        if (id)
            directories.push_back({home / ".softhsm/tokens" / *id, home});
        if (org && app) {
            directories.push_back({home / ".local/share" / *org / *app, home});
            directories.push_back({home / ".config" / *org / *app, home});
            directories.push_back({home / ".cache" / *org / *app, home});
        }
    }
    if (id)
        appendSecureStoreEntries(directories, *id);
    if (org && app) {
        const fs::path shared = Common::Fs::rootFsPath() / "srv/shared";
        directories.push_back({shared / *org / *app, shared});
    }
    for (const auto &directory : directories)
        removeDirectory(directory);
}

} // namespace Core::PKM
