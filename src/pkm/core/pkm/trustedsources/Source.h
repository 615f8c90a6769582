#pragma once

#include <string>
#include <vector>

namespace Core::TrustedSources {

/// A package source: the key id of its certificate (or a pseudo-source id), the certificate's
/// subject and the ids of the packages bound to it.
struct Source {
    std::string keyId;
    std::string subject;
    std::vector<std::string> boundPackages;

    bool operator==(const Source &) const = default;
};

} // namespace Core::TrustedSources
