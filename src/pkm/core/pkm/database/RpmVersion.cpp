/*
 * Wraps librpm's parsed version object: parsing hands the raw pointer to a smart pointer whose
 * deleter returns it to the library, and comparing lends two such pointers to rpmverCmp.
 */
#include "database/RpmVersion.h"

#include <rpm/rpmver.h>

namespace Core::PKM {

std::optional<RpmVersion> RpmVersion::parse(const std::string &text)
{
    rpmver version = rpmverParse(text.c_str());
    if (!version)
        return std::nullopt;
    return RpmVersion(version);
}

int RpmVersion::compare(const RpmVersion &other) const
{
    return rpmverCmp(m_version.get(), other.m_version.get());
}

void RpmVersion::Free::operator()(rpmver_s *version) const
{
    rpmverFree(version);
}

RpmVersion::RpmVersion(rpmver_s *version)
    : m_version(version)
{
}

} // namespace Core::PKM
