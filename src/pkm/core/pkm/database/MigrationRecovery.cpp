/*
 * Keeps each migrated package in a directory named by its id: the file tree under "files" beside a
 * rendered "talvor.pkg" record. Keeping writes both parts and restoring reads them back, linking
 * the tree into a new directory and rebuilding the package from the record's "general" values.
 * Dropping a copy is also the cleanup for one that was only half made.
 */
#include "database/MigrationRecovery.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/PackageInfoFile.h"
#include "database/PackageNames.h"

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

constexpr const char *kFiles = "files";
constexpr const char *kRecordFile = "talvor.pkg";

// Links, not copies: the tree costs no space, and links keep their text even when they dangle
// until the package reaches its version directory.
void linkTree(const fs::path &from, const fs::path &to)
{
    try {
        fs::create_directories(to);
        for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator();
             ++entry) {
            // The iterator yields a directory before its contents, so the parent of the target
            // exists by now. It doesn't descend into linked directories.
            const fs::path target = to / entry->path().lexically_relative(from);
            const fs::file_status status = entry->symlink_status();
            // The status is that of the entry itself, so a link to a directory is recreated as a
            // link and not as a directory.
            if (fs::is_symlink(status)) {
                fs::create_symlink(fs::read_symlink(entry->path()), target);
            } else if (fs::is_directory(status)) {
                fs::create_directory(target);
                // Creation applies the process's umask, so the mode is set again explicitly.
                fs::permissions(target, status.permissions());
            } else {
                // Both trees must be on one file system, or linking throws. The two names then
                // share content, mode and attributes.
                fs::create_hard_link(entry->path(), target);
            }
        }
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        throw Common::Error(Common::ErrorCode::Filesystem,
                            "Couldn't link the package copy " + from.string() + " to " + to.string());
    }
}

} // namespace

MigrationRecovery::MigrationRecovery(fs::path directory)
    : m_directory(std::move(directory))
{
}

void MigrationRecovery::keep(const FSDatabase::PackageForMigration &migrated) const
{
    const ExtractedPackage &package = migrated.package;
    // Checked before the id becomes part of a path that is removed recursively: ".." would name
    // the parent of the kept copies.
    checkPackageId(package.id());
    const fs::path kept = m_directory / package.id();
    Common::Fs::removeAll(kept);
    try {
        linkTree(package.directory(), kept / kFiles);
        writePackageInfoFile(kept / kRecordFile, package, migrated.record);
    } catch (const Common::Error &) {
        // A failed removal is only logged there, so the caller still gets the error that stopped
        // the copy.
        release(package.id());
        throw;
    }
}

void MigrationRecovery::release(const std::string &id) const
{
    try {
        Common::Fs::removeAll(m_directory / id);
    } catch (const Common::Error &e) {
        Common::Log(Common::LogLevel::Warning) << "Couldn't remove the kept copy of " << id << " package";
        Common::Log(Common::LogLevel::Warning) << e.what();
    }
}

std::vector<std::string> MigrationRecovery::keptIds() const
{
    std::vector<std::string> ids;
    if (!Common::Fs::isDirectory(m_directory))
        return ids;
    for (const auto &entry : Common::Fs::listDirectory(m_directory))
        ids.push_back(entry.filename().string());
    return ids;
}

FSDatabase::PackageForMigration MigrationRecovery::restore(const std::string &id, const fs::path &directory) const
{
    checkPackageId(id);
    const fs::path kept = m_directory / id;
    // Read before linking, so that an unreadable record leaves the target directory untouched.
    PackageRecord record = readPackageInfoFile(kept / kRecordFile);
    linkTree(kept / kFiles, directory);
    ExtractedPackage package(directory, id, record.at("general.version"), recordValue(record, "general.orgname"),
                             recordValue(record, "general.appname"));
    // The package object now carries these values, and writing the metadata file takes them from
    // it again.
    std::erase_if(record, [](const auto &entry) { return entry.first.starts_with("general."); });
    return {std::move(package), std::move(record)};
}

} // namespace Core::PKM
