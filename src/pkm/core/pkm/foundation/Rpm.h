#pragma once

#include <filesystem>
#include <memory>
#include <rpm/header.h>
#include <rpm/rpmfi.h>
#include <rpm/rpmfiles.h>
#include <rpm/rpmio.h>
#include <rpm/rpmts.h>
#include <string>
#include <type_traits>

/// The package manager's only access to RPM data: small value wrappers over librpm.
namespace Common::Rpm {

/// Shared handles of librpm objects; the last copy calls librpm's release function.
using FileHandle = std::shared_ptr<std::remove_pointer_t<FD_t>>;
using HeaderHandle = std::shared_ptr<std::remove_pointer_t<Header>>;
using FilesHandle = std::shared_ptr<std::remove_pointer_t<rpmfiles>>;
using IteratorHandle = std::shared_ptr<std::remove_pointer_t<rpmfi>>;

/// The kind of one file of a header's file list or of a payload.
enum class EntryType : int {
    Directory = 0,
    File = 1, ///< regular file whose content the payload holds
    Symlink = 2,
    Hardlink = 3,
};

/// The operating-system version: the value of "VERSION_ID=" in etc/os-release under the root.
std::string osVersion();

/// The architecture packages are built for on this system (etc/rpm/platform, else uname).
std::string platformArchitecture();

/// Reads librpm's configuration once per process; a failed read is retried on the next call.
void readConfigFiles();

/// Whether the file under the iterator is expected to carry an IMA signature.
bool expectsImaSignature(rpmfi iterator);

/// Opens a header's file set with the header kept alive by the set.
FilesHandle newFiles(const HeaderHandle &header);

/// The name of the file under an iterator; a name librpm cannot give is a malformed package.
std::filesystem::path fileName(rpmfi iterator);

/// The target of the symbolic link under an iterator; a link without one is a malformed package.
std::filesystem::path linkTarget(rpmfi iterator);

/// The path of the file with that index in a file set.
std::filesystem::path filePath(rpmfiles files, int index);

/// Takes ownership of a librpm iterator.
IteratorHandle iteratorHandle(rpmfi iterator);

} // namespace Common::Rpm
