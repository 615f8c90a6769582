/*
 * Turns a source into the struct sent over D-Bus, with or without its packages, and reads the
 * package ids back from received properties.
 */
#include "trustedsources/SourceWireForm.h"

namespace Core::TrustedSources {
namespace {

constexpr const char *BoundPackages = "BoundPackages";

} // namespace

WireSource toWireSource(const Source &source)
{
    return {source.keyId, source.subject, SourceProperties{{BoundPackages, sdbus::Variant(source.boundPackages)}}};
}

WireSource toBareWireSource(const Source &source)
{
    return {source.keyId, source.subject, SourceProperties{}};
}

std::vector<std::string> boundPackagesOf(const SourceProperties &properties)
{
    const auto found = properties.find(BoundPackages);
    // Asking a variant for a type it does not hold throws, so the type is checked before get.
    if (found == properties.end() || !found->second.containsValueOfType<std::vector<std::string>>())
        return {};
    return found->second.get<std::vector<std::string>>();
}

} // namespace Core::TrustedSources
