#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Cms.h"
#include "PackageSignatures/RotationChain.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace PackageSignatures {

/// What one CMS signs: a text of lines "<field> <values...>", each field as documented in
/// PackageSignatures.h.
struct SealManifest {
    CmsRole role = CmsRole::Developer;
    Bytes signedPartDigest;
    std::map<std::size_t, Bytes> fileSignatures;
    std::map<std::size_t, Bytes> trustletSignatures;
    RotationChain rotationChain;

    std::string serialize() const;
    /// Throws Error on any line it does not know, a missing or repeated field, or a bad value.
    static SealManifest parse(std::string_view text);
};

} // namespace PackageSignatures
