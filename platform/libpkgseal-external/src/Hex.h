#pragma once

#include "PackageSignatures/Bytes.h"

#include <string>
#include <string_view>

namespace PackageSignatures::Hex {

/// Lower-case hex, two digits a byte, no separators.
std::string encode(const std::uint8_t *data, std::size_t length);
std::string encode(const Bytes &bytes);
/// Throws Error on an odd length or a character that is no hex digit.
Bytes decode(std::string_view text);

} // namespace PackageSignatures::Hex
