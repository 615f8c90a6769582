/*
 * Wraps librpm calls and system files in functions that return C++ values and owning handles. Most
 * failures become Common::Error, with malformed package data reported as BadPackageFileFormat; an
 * unreadable RPM configuration is only logged, and the operation goes on.
 */
#include "foundation/Rpm.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <rpm/rpmlib.h>
#include <rpm/rpmmacro.h>
#include <sys/utsname.h>

namespace Common::Rpm {
namespace {

// Thrown inside call_once to mark the attempt as failed; readConfigFiles catches it, so it never
// reaches callers.
struct ConfigNotRead {};

} // namespace

std::string osVersion()
{
    static const std::string prefix = "VERSION_ID=";
    std::ifstream file(Fs::rootFsPath() / "etc/os-release");
    std::string line;
    // The first matching line wins: "VERSION_ID=9" gives "9". A file that cannot be opened skips
    // the loop and ends in the same error as a missing entry.
    while (file && std::getline(file, line)) {
        if (line.size() < prefix.size())
            continue;
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    throw Error(ErrorCode::Internal, "Couldn't retrieve Talvor OS version");
}

std::string platformArchitecture()
{
    std::ifstream file(Fs::rootFsPath() / "etc/rpm/platform");
    std::string word;
    // Keeps the part before the first dash, so "aarch64-linux" gives "aarch64"; a word without a
    // dash is returned whole. A missing or blank file falls through to uname.
    if (file >> word && !word.empty())
        return word.substr(0, word.find('-'));

    utsname name{};
    if (::uname(&name) != 0)
        throw Error(ErrorCode::Internal, "Couldn't get platform architecture");
    return name.machine;
}

void readConfigFiles()
{
    // A throwing call leaves the once-flag unset, so a failed read is tried again by the next
    // wrapper that needs librpm.
    static std::once_flag configRead;
    try {
        std::call_once(configRead, [] {
            if (rpmReadConfigFiles(nullptr, nullptr) != 0)
                throw ConfigNotRead{};
        });
    } catch (const ConfigNotRead &) {
        Log(LogLevel::Warning) << "Couldn't read RPM configuration files";
    }
}

// Only a configuration file without any execute bit can be exempt. With mode 0644 the macro
// decides, and an unset one expands to nothing, which counts as 0 and gives false; with mode 0755
// the answer is true whatever the macro says.
bool expectsImaSignature(rpmfi iterator)
{
    if ((rpmfiFFlags(iterator) & RPMFILE_CONFIG) == 0)
        return true;
    if ((rpmfiFMode(iterator) & 0111) != 0)
        return true;
    return rpmExpandNumeric("%{?_ima_sign_config_files}") != 0;
}

FilesHandle newFiles(const HeaderHandle &header)
{
    rpmfiles files = rpmfilesNew(nullptr, header.get(), 0, RPMFI_KEEPHEADER);
    if (!files)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read rpm package file list");
    return FilesHandle(files, rpmfilesFree);
}

// Header checksums need no key, so anyone may hand in a header whose file list lacks a tag that
// librpm then answers with nothing; nothing here is checked for signatures yet.
std::filesystem::path fileName(rpmfi iterator)
{
    const char *name = rpmfiFN(iterator);
    if (!name || !*name)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read the name of a file in rpm package");
    return name;
}

std::filesystem::path linkTarget(rpmfi iterator)
{
    const char *target = rpmfiFLink(iterator);
    if (!target)
        throw Error(ErrorCode::BadPackageFileFormat, "Couldn't read the target of a link in rpm package");
    return target;
}

// librpm allocates this name for the caller, hence the free. Unlike fileName, a name it cannot
// give yields an empty path, not an exception.
std::filesystem::path filePath(rpmfiles files, int index)
{
    std::unique_ptr<char, decltype(&std::free)> name(rpmfilesFN(files, index), std::free);
    return name ? std::filesystem::path(name.get()) : std::filesystem::path();
}

IteratorHandle iteratorHandle(rpmfi iterator)
{
    return IteratorHandle(iterator, rpmfiFree);
}

} // namespace Common::Rpm
