#pragma once

#include <cstdint>
#include <vector>

namespace PackageSignatures {

/// Raw bytes: DER encodings, signature blobs, digests.
using Bytes = std::vector<std::uint8_t>;

} // namespace PackageSignatures
