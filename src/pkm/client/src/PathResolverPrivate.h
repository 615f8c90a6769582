#pragma once

#include "PKM/PathResolver.h"

#include <functional>
#include <map>
#include <string>

namespace PKM {

/// What PKM::PathResolver holds: the package id, one path function per resource kind, and the
/// paths already computed.
class PathResolverPrivate {
public:
    using Resolver = std::function<std::string(const std::string &packageId)>;

    explicit PathResolverPrivate(std::string packageId);

    std::map<pkm_resource_type_t, std::string> cache;
    std::string packageId;
    std::map<pkm_resource_type_t, Resolver> resolvers;
};

} // namespace PKM
