#pragma once

#include "PKM/Export.h"

#include <memory>
#include <optional>
#include <string>

/// The resource files of an installed package whose paths PKM::PathResolver gives.
enum pkm_resource_type_t {
    /// The integrity daemon's resource file of the current version.
    PKM_RESOURCE_SEALD_FILE = 0,
    /// The application manifest of the current version.
    PKM_RESOURCE_MANIFEST_FILE = 1,
};

namespace PKM {

class PathResolverPrivate;

/// The paths of a package's resource files in the package database, through its current version.
class PKM_CPP_EXPORT PathResolver {
public:
    /// Always engaged: only the id is recorded, no file is looked at, so the paths of a package that
    /// is not installed name files that do not exist.
    static std::optional<PathResolver> byPackageID(const std::string &packageId);

    explicit PathResolver(std::unique_ptr<PathResolverPrivate> d);
    PathResolver(PathResolver &&other) noexcept;
    PathResolver &operator=(PathResolver &&other) noexcept;
    PathResolver(const PathResolver &) = delete;
    PathResolver &operator=(const PathResolver &) = delete;
    ~PathResolver();

    /// The path of the resource, computed on the first request and kept for the resolver's life;
    /// an empty string for an unknown kind or an id that can name no package. Never throws. One
    /// resolver must not be asked from two threads at once.
    const std::string &resourcePath(pkm_resource_type_t type) const;

private:
    std::unique_ptr<PathResolverPrivate> m_d;
};

} // namespace PKM
