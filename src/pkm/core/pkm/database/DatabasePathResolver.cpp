/*
 * Builds the paths of the package database from a package id plus either a version or one of the
 * links "current", "next" and "prev". File paths are put together in layers: the methods that take
 * a version go through packageVersionedDirectory, those that take a link go through linkDirectory,
 * and both routes end in packageBaseDirectory, where the id is checked and the configured
 * directory is read. The paths are only joined and not looked up here, so a returned path may name
 * something that does not exist yet.
 */
#include "database/DatabasePathResolver.h"

#include "database/PackageNames.h"

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// File names shared with the programs that read the database at fixed paths.
constexpr const char *kMappingList = "symlink.list";
constexpr const char *kGeneratedDirList = "generated.dir.list";
constexpr const char *kMetadataFile = "talvor.pkg";
constexpr const char *kResources = "@resources";
// Lies inside the resources directory, while the other file names here sit directly in the version
// directory.
constexpr const char *kSealdFile = "seald.json";
constexpr const char *kManifest = "manifest.json";

} // namespace

DatabasePathResolver::DatabasePathResolver(const Core::IConfiguration &configuration)
    : m_configuration(configuration)
{
}

fs::path DatabasePathResolver::packageBaseDirectory(const std::string &id) const
{
    // Checked before the join: operator/ drops the left side when the right side is an absolute
    // path, and an element such as ".." would lead out of the database directory.
    checkPackageId(id);
    return m_configuration.pkmDatabaseDirectory() / id;
}

fs::path DatabasePathResolver::packagePrevDirectory(const std::string &id) const
{
    return packageBaseDirectory(id) / "prev";
}

fs::path DatabasePathResolver::packageCurrentDirectory(const std::string &id) const
{
    return packageBaseDirectory(id) / "current";
}

fs::path DatabasePathResolver::packageNextDirectory(const std::string &id) const
{
    return packageBaseDirectory(id) / "next";
}

fs::path DatabasePathResolver::packageVersionedDirectory(const std::string &id, const std::string &version) const
{
    // The version is checked before the id, so when both are bad the error is the version's. Id
    // "app" with version "1.0" gives <database>/app/1.0.
    checkPackageVersion(version);
    return packageBaseDirectory(id) / version;
}

fs::path DatabasePathResolver::packageMappingListFile(const std::string &id, UsingPackageDirectory directory) const
{
    // The link stays unresolved in the result: <database>/app/current/symlink.list names the old
    // version's list before a switch and the new version's list after it, so callers must mind
    // when they use the path.
    return linkDirectory(id, directory) / kMappingList;
}

fs::path DatabasePathResolver::packageMappingListFile(const std::string &id, const std::string &version) const
{
    return packageVersionedDirectory(id, version) / kMappingList;
}

fs::path DatabasePathResolver::packageGeneratedDirListFile(const std::string &id, UsingPackageDirectory directory) const
{
    return linkDirectory(id, directory) / kGeneratedDirList;
}

fs::path DatabasePathResolver::packageGeneratedDirListFile(const std::string &id, const std::string &version) const
{
    return packageVersionedDirectory(id, version) / kGeneratedDirList;
}

fs::path DatabasePathResolver::packageTalvorPkgFile(const std::string &id, const std::string &version) const
{
    return packageVersionedDirectory(id, version) / kMetadataFile;
}

fs::path DatabasePathResolver::packageTalvorPkgFile(const std::string &id, UsingPackageDirectory directory) const
{
    return linkDirectory(id, directory) / kMetadataFile;
}

fs::path DatabasePathResolver::packageTalvorResourcesDirectory(const std::string &id, const std::string &version) const
{
    return packageVersionedDirectory(id, version) / kResources;
}

fs::path DatabasePathResolver::packageTalvorResourcesDirectory(const std::string &id,
                                                               UsingPackageDirectory directory) const
{
    return linkDirectory(id, directory) / kResources;
}

fs::path DatabasePathResolver::packageTalvorResourcesSealdFile(const std::string &id, const std::string &version) const
{
    // For id "app" and version "1.0" this is <database>/app/1.0/@resources/seald.json.
    return packageTalvorResourcesDirectory(id, version) / kSealdFile;
}

fs::path DatabasePathResolver::packageTalvorResourcesSealdFile(const std::string &id,
                                                               UsingPackageDirectory directory) const
{
    return packageTalvorResourcesDirectory(id, directory) / kSealdFile;
}

fs::path DatabasePathResolver::packageManifestFile(const std::string &id, const std::string &version) const
{
    return packageVersionedDirectory(id, version) / kManifest;
}

fs::path DatabasePathResolver::packageManifestFile(const std::string &id, UsingPackageDirectory directory) const
{
    return linkDirectory(id, directory) / kManifest;
}

fs::path DatabasePathResolver::linkDirectory(const std::string &id, UsingPackageDirectory directory) const
{
    // No id check is needed here, as each branch reaches the one in packageBaseDirectory.
    switch (directory) {
    case UsingPackageDirectory::Next:
        return packageNextDirectory(id);
    case UsingPackageDirectory::Prev:
        return packagePrevDirectory(id);
    default:
        return packageCurrentDirectory(id);
    }
}

} // namespace Core::PKM
