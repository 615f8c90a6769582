// The mapping links of FSDatabase: the current version's files made visible in the system, and
// their removal.

#include "database/FSDatabase.h"

#include "foundation/Error.h"
#include "foundation/FolderWorkers.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/LexicalPath.h"
#include "database/MappingLink.h"
#include "database/PackageInfoFile.h"
#include "database/PackageNames.h"
#include "database/PathListFile.h"
#include "package/PackageMappings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

// Deep enough for any chain of library links a package carries, short enough to stop a loop.
constexpr int kMaxSiblingLinks = 40;

// A mapping target in its normal form, made once for the many paths placed against it.
struct PlacedTarget {
    LexicalPath target;
    /// The target names a file, not a directory.
    bool file;
};

struct PlannedMappings {
    /// Package file and mapping path, in the order of the directory walk.
    std::vector<std::pair<fs::path, fs::path>> files;
    std::vector<fs::path> directories;
};

std::vector<Mapping> installedMappings(const std::string &id, const PackageRecord &record)
{
    return packageMappings(id, recordValue(record, "certificate.id").value_or(""),
                           recordValue(record, "general.orgname"), recordValue(record, "general.appname"),
                           MappingKind::Installed);
}

// Some files only work as real files (plug-ins loaded by path checks, vendor data); one such
// directory makes every mapping of the package a copy, so that the package stays consistent.
bool mapsAsCopies(const PackageRecord &record, const std::vector<Mapping> &table, const fs::path &current)
{
    if (recordValue(record, "certificate.subgroup") == "mdm")
        return true;
    return std::any_of(table.begin(), table.end(), [&current](const Mapping &row) {
        return row.sourceType() == 1 && Common::Fs::exists(current / row.source());
    });
}

void undoMappings(const std::vector<fs::path> &mappings)
{
    Log(LogLevel::Info) << "Cleaning up generated mappings";
    PathListFile::removePaths(mappings);
}

void planRow(const Mapping &row, const fs::path &current, PlannedMappings &planned)
{
    const fs::path source = current / row.source();
    if (!Common::Fs::exists(source))
        return;
    const fs::path target = row.target();
    if (row.targetType() == 1)
        planned.directories.push_back(target.parent_path());
    for (auto &entry : Common::Fs::listTree(source)) {
        fs::path destination = target / entry.relative;
        if (entry.directory)
            planned.directories.push_back(std::move(destination));
        else
            planned.files.emplace_back(std::move(entry.path), std::move(destination));
    }
}

std::string folderOf(const fs::path &path)
{
    return path.parent_path().native();
}

// On the workers, one target folder each; a failure undoes what every worker made. What was made
// is marked in place, so that the workers' threads keep no memory of their own afterwards.
void createPlannedMappings(const PlannedMappings &planned, bool copy)
{
    const auto &files = planned.files;
    std::vector<char> made(files.size());
    Common::FolderWorkers workers;
    try {
        workers.postEach(
            files, [](const auto &mapping) { return folderOf(mapping.second); },
            [&files, &made, copy](const std::pair<fs::path, fs::path> &mapping, std::size_t) {
                try {
                    createMapping(mapping.first, mapping.second, copy);
                } catch (const Common::Error &e) {
                    Log(LogLevel::Error) << e.what();
                    throw;
                }
                made[static_cast<std::size_t>(&mapping - files.data())] = 1;
            });
        workers.wait();
    } catch (const Common::Error &) {
        std::vector<fs::path> madeSoFar;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (made[i])
                madeSoFar.push_back(files[i].second);
        }
        undoMappings(madeSoFar);
        throw;
    }
}

std::vector<PlacedTarget> placedTargets(const std::vector<Mapping> &table)
{
    std::vector<PlacedTarget> targets;
    targets.reserve(table.size());
    for (const auto &row : table)
        targets.push_back({LexicalPath(row.target()), row.targetType() == 1});
    return targets;
}

bool liesUnderTarget(const fs::path &path, const std::vector<PlacedTarget> &targets)
{
    const LexicalPath placed(path);
    return std::any_of(targets.begin(), targets.end(),
                       [&placed](const PlacedTarget &row) { return placed.isWithin(row.target); });
}

bool isGeneratedDirectoryPath(const fs::path &path, const std::vector<PlacedTarget> &targets)
{
    const LexicalPath placed(path);
    return std::any_of(targets.begin(), targets.end(), [&placed](const PlacedTarget &row) {
        return placed.isWithin(row.target) || (row.file && placed == row.target);
    });
}

// The package's folders that are empty by now go, each after the folders inside it as the list
// has them. rmdir itself leaves a folder that is not empty, and anything that is no folder, in one
// call where asking first took four: the deep packages have as many folders as files.
void removeEmptyGeneratedDirectories(const std::vector<fs::path> &paths, const std::vector<PlacedTarget> &targets)
{
    for (const auto &path : paths) {
        if (!isGeneratedDirectoryPath(path, targets) || ::rmdir(path.c_str()) == 0)
            continue;
        if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && errno != ENOTDIR)
            Log(LogLevel::Warning) << "Couldn't remove directory " << path << ": " << std::strerror(errno);
    }
}

// The target a mapping records; nothing for a path that is no mapping.
std::optional<fs::path> recordedTarget(const fs::path &path)
{
    try {
        return mappingTarget(path);
    } catch (const Common::Error &) {
        return std::nullopt;
    }
}

// A mapping made by a package points into the package's base directory; a copy of one of its
// relative links points to a sibling that is itself such a mapping.
bool pointsIntoPackage(const fs::path &path, const fs::path &target, const LexicalPath &baseDirectory,
                       int links = kMaxSiblingLinks)
{
    if (target.is_absolute())
        return LexicalPath(target).isWithin(baseDirectory);
    const bool sibling = !target.has_parent_path() && target != "." && target != "..";
    if (!sibling || links <= 0)
        return false;
    const fs::path next = path.parent_path() / target;
    const auto nextTarget = recordedTarget(next);
    return nextTarget && pointsIntoPackage(next, *nextTarget, baseDirectory, links - 1);
}

// Decided for the whole list before anything goes, since a link may depend on a sibling listed
// before it. Each mapping's target is read once; underTarget[i] tells whether paths[i] lies under
// one of the package's mapping targets. Whether each path is one of the package's own mappings.
std::vector<bool> packageMappingsAmong(const std::vector<fs::path> &paths, const std::vector<bool> &underTarget,
                                       const fs::path &baseDirectory, const std::string &id)
{
    const LexicalPath base(baseDirectory);
    std::vector<bool> owned(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const fs::path &path = paths[i];
        const auto target = recordedTarget(path);
        if (!target)
            continue;
        if (underTarget[i] && pointsIntoPackage(path, *target, base))
            owned[i] = true;
        else
            Log(LogLevel::Warning) << "Keeping " << path << ": it is no mapping of package " << id;
    }
    return owned;
}

// The package's own mappings and what a kill left of copies being made, on the workers, which
// mostly wait while the blocks of removed links are freed. A mapping that cannot be removed is
// logged and the others still go.
void removeMappings(const std::vector<fs::path> &paths, const std::vector<bool> &underTarget,
                    const std::vector<bool> &owned)
{
    std::vector<std::size_t> removed;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (underTarget[i])
            removed.push_back(i);
    }
    Common::FolderWorkers workers(Common::FolderWorkers::waitingCount());
    workers.postEach(
        removed, [&paths](std::size_t i) { return folderOf(paths[i]); },
        [&paths, &owned](std::size_t i, std::size_t) {
            if (owned[i])
                PathListFile::removePaths({paths[i]});
            // A throw would end the batch and keep every mapping after this one.
            try {
                removeMappingCopyStaging(paths[i]);
            } catch (const Common::Error &e) {
                Log(LogLevel::Warning) << e.what();
            }
        },
        Common::FolderWorkers::Spread::Freely);
    workers.wait();
}

} // namespace

void FSDatabase::createMappingsUsingCurrentDirectory(const std::string &id)
{
    const fs::path current = m_resolver.packageCurrentDirectory(id);
    const PackageRecord record = getPackage(id);
    if (!record.contains("certificate.id"))
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Internal),
                            "Couldn't find the developer key id of the " + id + " package");
    const auto table = installedMappings(id, record);
    const bool copy = mapsAsCopies(record, table, current);

    PlannedMappings planned;
    for (const auto &row : table)
        planRow(row, current, planned);

    // Listed before any is made, so that a run cut short at any instant leaves no mapping that
    // the package's removal cannot find.
    std::vector<fs::path> mappings;
    for (const auto &file : planned.files)
        mappings.push_back(file.second);
    const fs::path mappingList = m_resolver.packageMappingListFile(id, UsingPackageDirectory::Current);
    try {
        PathListFile::write(mappingList, mappings);
    } catch (const Common::Error &e) {
        Log(LogLevel::Error) << e.what();
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Filesystem),
                            "Failed to store generated mappings list for " + id + " package");
    }
    try {
        std::reverse(planned.directories.begin(), planned.directories.end());
        PathListFile::write(m_resolver.packageGeneratedDirListFile(id, UsingPackageDirectory::Current),
                            planned.directories);
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << e.what();
        Log(LogLevel::Warning) << "Failed to store generated directories list for " << id << " package";
    }
    // One flush of the version's folder puts both lists' names on disk.
    if (!Common::Fs::syncPath(mappingList.parent_path())) {
        Log(LogLevel::Error) << "Failed to write data to " << mappingList.parent_path().string() << " folder";
        throw Common::Error(Common::make_error_code(Common::ErrorCode::Filesystem),
                            "Failed to store generated mappings list for " + id + " package");
    }
    createPlannedMappings(planned, copy);
}

void FSDatabase::tryRemoveMappingsUsingCurrentDirectory(const std::string &id) const
{
    checkPackageId(id);
    const fs::path mappingList = m_resolver.packageMappingListFile(id, UsingPackageDirectory::Current);
    const fs::path directoryList = m_resolver.packageGeneratedDirListFile(id, UsingPackageDirectory::Current);
    const bool hasMappings = Common::Fs::exists(mappingList);
    const bool hasDirectories = Common::Fs::exists(directoryList);
    if (!hasMappings && !hasDirectories)
        return;

    // Only paths inside this package's own mapping targets go, so that a list file can never make
    // the package manager remove files of the system or of other packages.
    PackageRecord record;
    try {
        record = readPackageInfoEntries(m_resolver.packageTalvorPkgFile(id, UsingPackageDirectory::Current));
    } catch (const Common::Error &e) {
        Log(LogLevel::Warning) << e.what();
        Log(LogLevel::Warning) << "Only the mappings outside organisation directories can be removed for " << id;
    }
    const auto targets = placedTargets(installedMappings(id, record));
    if (hasMappings) {
        const PathListFile list(mappingList);
        const auto &paths = list.paths();
        std::vector<bool> underTarget(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            underTarget[i] = liesUnderTarget(paths[i], targets);
        removeMappings(paths, underTarget,
                       packageMappingsAmong(paths, underTarget, m_resolver.packageBaseDirectory(id), id));
    }
    if (hasDirectories)
        removeEmptyGeneratedDirectories(PathListFile(directoryList).paths(), targets);
}

} // namespace Core::PKM
