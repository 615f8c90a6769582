#include "package/PackageSource.h"

namespace Core::PKM {

PackageSource::PackageSource(std::string keyId, std::string subject, std::vector<std::string> boundPackages)
    : m_keyId(std::move(keyId))
    , m_subject(std::move(subject))
    , m_boundPackages(std::move(boundPackages))
{
}

} // namespace Core::PKM
