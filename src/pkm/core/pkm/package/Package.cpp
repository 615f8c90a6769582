/*
 * Stores a package's identity and the facts of its signers by moving each argument into its
 * member; extraction is left to the concrete kinds that derive from it.
 */
#include "package/Package.h"

namespace Core::PKM {

Package::Package(std::string id, std::string version, std::string architecture, PackageDeveloper developer,
                 PackageSource source, std::optional<std::string> orgname, std::optional<std::string> appname)
    : m_id(std::move(id))
    , m_version(std::move(version))
    , m_architecture(std::move(architecture))
    , m_developer(std::move(developer))
    , m_source(std::move(source))
    , m_orgname(std::move(orgname))
    , m_appname(std::move(appname))
{
}

} // namespace Core::PKM
