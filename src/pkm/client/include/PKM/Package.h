#pragma once

#include "PKM/Export.h"

#include <memory>
#include <optional>
#include <string>

namespace PKM {

class PackagePrivate;

/// An installed package's metadata, as its current version's metadata file held it when it was read.
class PKM_CPP_EXPORT Package {
public:
    /// Reads the metadata file of the package's current version from the package database. Empty
    /// when the file cannot be read or parsed (reported on standard error) or lacks one of the id,
    /// version, certificate id and certificate subgroup. Never throws.
    static std::optional<Package> byPackageID(const std::string &packageId);

    explicit Package(std::unique_ptr<PackagePrivate> d);
    Package(Package &&other) noexcept;
    Package &operator=(Package &&other) noexcept;
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;
    ~Package();

    const std::string &packageID() const;
    const std::string &version() const;
    /// The id of the developer key that signed the package.
    const std::string &certificateID() const;
    const std::string &certificateSubgroup() const;
    /// Empty when the metadata file names no organisation.
    const std::optional<std::string> &orgname() const;
    /// Empty when the metadata file names no application.
    const std::optional<std::string> &appname() const;

private:
    std::unique_ptr<PackagePrivate> m_d;
};

} // namespace PKM
