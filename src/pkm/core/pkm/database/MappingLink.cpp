#include "database/MappingLink.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// Not even a dangling link: one lstat, where the full checks take four calls and an exception.
bool nothingAt(const fs::path &path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// A mapping whose package file is gone is left over from an earlier install and may be replaced.
void removeBrokenMapping(const fs::path &mappingPath)
{
    if (!isMapping(mappingPath) || Common::Fs::exists(resolvedMappingTarget(mappingPath)))
        return;
    Common::Log(Common::LogLevel::Info) << "Cleaning up broken mapping: " << mappingPath;
    try {
        Common::Fs::removeAll(mappingPath);
    } catch (const Common::Error &e) {
        Common::Log(Common::LogLevel::Warning) << e.what();
        Common::Log(Common::LogLevel::Warning) << "Couldn't clean up broken mapping";
    }
}

// The text of a symbolic link in one readlink, where the type check and std::filesystem's read
// take two lstats more; nothing when the path is no link or cannot be read this way.
std::optional<fs::path> linkText(const fs::path &path)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return fs::path(std::move(text));
        }
        text.resize(text.size() * 2);
    }
}

void makeMapping(const fs::path &packageFile, const fs::path &mappingPath, bool copy)
{
    if (!copy)
        return Common::Fs::createSymlink(packageFile, mappingPath);
    const fs::path staging = mappingCopyStaging(mappingPath);
    removeMappingCopyStaging(mappingPath);
    try {
        Common::Fs::copy(packageFile, staging);
        if (!Common::Fs::isSymlink(staging))
            Common::Fs::setExtendedAttribute(staging, MappingTargetAttribute, packageFile.string());
        Common::Fs::move(staging, mappingPath);
    } catch (const Common::Error &) {
        removeMappingCopyStaging(mappingPath);
        throw;
    }
}

} // namespace

void createMapping(const fs::path &packageFile, const fs::path &mappingPath, bool copy)
{
    // Nearly every mapping is made where nothing is yet, in a folder that exists: a link is then
    // one call. Only something in the way needs the checks, and a missing folder the full way.
    if (!copy && ::symlink(packageFile.c_str(), mappingPath.c_str()) == 0)
        return;
    if (!nothingAt(mappingPath)) {
        removeBrokenMapping(mappingPath);
        // Files of other packages and of the system are never replaced.
        if (Common::Fs::exists(mappingPath))
            throwError(Common::ErrorCode::FileConflict,
                       "Attempt to overwrite existing file using mapping: " + mappingPath.string());
    }
    try {
        makeMapping(packageFile, mappingPath, copy);
    } catch (const Common::Error &e) {
        Common::Log(Common::LogLevel::Error) << e.what();
        throwError(Common::ErrorCode::Filesystem,
                   "Couldn't create mapping: " + packageFile.string() + " -> " + mappingPath.string());
    }
}

fs::path mappingTarget(const fs::path &path)
{
    // Nearly every mapping is a link; anything else takes the full checks.
    if (auto text = linkText(path))
        return std::move(*text);
    try {
        if (Common::Fs::isSymlink(path))
            return Common::Fs::readSymlink(path);
        return Common::Fs::getExtendedAttribute(path, MappingTargetAttribute);
    } catch (const Common::Error &) {
        throwError(Common::ErrorCode::Internal, "Coulnd't retrieve target of " + path.string() + " mapping");
    }
}

bool isMapping(const fs::path &path)
{
    try {
        mappingTarget(path);
        return true;
    } catch (const Common::Error &) {
        return false;
    }
}

fs::path mappingCopyStaging(const fs::path &mappingPath)
{
    return mappingPath.parent_path() / ("." + mappingPath.filename().string() + ".pkm-copy");
}

void removeMappingCopyStaging(const fs::path &mappingPath)
{
    const fs::path staging = mappingCopyStaging(mappingPath);
    // One lstat: a link is a link whatever it points to, and anything else is what stat says.
    std::error_code error;
    const fs::file_type type = fs::symlink_status(staging, error).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink)
        Common::Fs::removeAll(staging);
}

fs::path resolvedMappingTarget(const fs::path &path)
{
    const fs::path target = mappingTarget(path);
    return target.is_absolute() ? target : path.parent_path() / target;
}

} // namespace Core::PKM
