/*
 * Wraps librpm's parsed version in a shared pointer that frees it with rpmverFree, so copies of a
 * Version share one parsed object.
 */
#include "foundation/RpmVersion.h"

namespace Common::Rpm {

Version::Version(rpmver version)
    : m_version(version, rpmverFree)
{
}

std::optional<Version> Version::parse(const std::string &text)
{
    rpmver version = rpmverParse(text.c_str());
    if (!version)
        return std::nullopt;
    return Version(version);
}

int Version::compare(const Version &other) const
{
    return rpmverCmp(m_version.get(), other.m_version.get());
}

} // namespace Common::Rpm
