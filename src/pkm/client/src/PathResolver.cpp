/*
 * Answers path requests from a cache held by each object; on a miss it runs the function
 * registered for the kind and stores the result.
 */
#include "PKM/PathResolver.h"

#include "PathResolverPrivate.h"

namespace PKM {

std::optional<PathResolver> PathResolver::byPackageID(const std::string &packageId)
{
    return PathResolver(std::make_unique<PathResolverPrivate>(packageId));
}

PathResolver::PathResolver(std::unique_ptr<PathResolverPrivate> d)
    : m_d(std::move(d))
{
}

PathResolver::PathResolver(PathResolver &&other) noexcept = default;
PathResolver &PathResolver::operator=(PathResolver &&other) noexcept = default;
PathResolver::~PathResolver() = default;

const std::string &PathResolver::resourcePath(pkm_resource_type_t type) const
{
    // Static because the caller gets a reference, which must outlive the call.
    static const std::string none;
    if (const auto cached = m_d->cache.find(type); cached != m_d->cache.end())
        return cached->second;
    const auto resolver = m_d->resolvers.find(type);
    if (resolver == m_d->resolvers.end())
        return none;
    try {
        // Later insertions do not move a map's nodes, so references handed out earlier stay valid.
        // When the function throws, nothing is cached.
        return m_d->cache.emplace(type, resolver->second(m_d->packageId)).first->second;
    } catch (const std::exception &) {
        // An id that is no single path element would lead out of the package database.
        return none;
    }
}

} // namespace PKM
