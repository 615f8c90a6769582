#pragma once

#include <PackageSignatures/SignedPartDigest.h>
#include <filesystem>
#include <optional>

namespace Core::PKM {

/// A private copy of a package file, made before anything of the file is read, so that what is
/// verified and what is extracted are the same bytes whatever happens to the original. The copy
/// is readable by its owner only and removed with this object. The digest of the package's signed
/// part is taken from the bytes as they are copied, so verifying needs no second read.
class PackageFileCopy {
public:
    /// Copies the file into the directory (created when missing) under a new unique name.
    /// Throws FileNotFound "Couldn't open rpm package" when the file cannot be opened and
    /// BadPackageFileFormat "Couldn't read rpm package" when it is no regular file.
    PackageFileCopy(const std::filesystem::path &file, const std::filesystem::path &directory);
    PackageFileCopy(const PackageFileCopy &) = delete;
    PackageFileCopy &operator=(const PackageFileCopy &) = delete;
    ~PackageFileCopy();

    const std::filesystem::path &path() const { return m_path; }
    /// Nothing when the file ends before a package's signed part would begin.
    const std::optional<PackageSignatures::SignedPartDigest::Value> &signedPartDigest() const
    {
        return m_signedPartDigest;
    }

private:
    std::filesystem::path m_path;
    std::optional<PackageSignatures::SignedPartDigest::Value> m_signedPartDigest;
};

} // namespace Core::PKM
