/*
 * Fills the table that maps each resource kind to a function computing its path under the
 * package's current version. The functions run only when called, so constructing the object
 * computes no path.
 */
#include "PathResolverPrivate.h"

#include "ProcessConfiguration.h"

#include "database/DatabasePathResolver.h"

namespace PKM {
namespace {

using Core::PKM::UsingPackageDirectory;

// A fresh resolver per call; the calls share only the configuration.
Core::PKM::DatabasePathResolver databasePaths()
{
    return Core::PKM::DatabasePathResolver(processConfiguration());
}

} // namespace

// A kind without an entry here gets the empty string from PathResolver::resourcePath.
PathResolverPrivate::PathResolverPrivate(std::string id)
    : packageId(std::move(id))
    , resolvers{{PKM_RESOURCE_SEALD_FILE,
                 [](const std::string &id) {
                     return databasePaths().packageTalvorResourcesSealdFile(id, UsingPackageDirectory::Current);
                 }},
                {PKM_RESOURCE_MANIFEST_FILE, [](const std::string &id) {
                     return databasePaths().packageManifestFile(id, UsingPackageDirectory::Current);
                 }}}
{
}

} // namespace PKM
