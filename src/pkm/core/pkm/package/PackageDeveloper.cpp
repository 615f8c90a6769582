#include "package/PackageDeveloper.h"

namespace Core::PKM {

PackageDeveloper::PackageDeveloper(std::string keyId, std::string subgroup, std::vector<std::string> prevKeyIds)
    : m_keyId(std::move(keyId))
    , m_subgroup(std::move(subgroup))
    , m_prevKeyIds(std::move(prevKeyIds))
{
}

} // namespace Core::PKM
