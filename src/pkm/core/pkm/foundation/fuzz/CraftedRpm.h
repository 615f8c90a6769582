#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Changes to the headers of an RPM package file held in memory, as someone crafting a package
/// would make them: the header checksums need no key, so they are written anew afterwards.
namespace CraftedRpm {

/// Gives the first index entry of the main header with tag `from` the tag `to`; false when the
/// file holds no such entry (or no readable headers).
bool renameTag(std::string &package, std::uint32_t from, std::uint32_t to);

/// The same in the signature header.
bool renameSignatureTag(std::string &package, std::uint32_t from, std::uint32_t to);

/// Sets the 32-bit value at that index of the main header's entry with that tag; false when there
/// is none.
bool setInt32(std::string &package, std::uint32_t tag, std::size_t index, std::uint32_t value);

/// Writes the SHA-1 and SHA-256 digests of the main header into the signature header, so that
/// librpm reads the header whatever was changed in it. False when the headers cannot be found.
bool recomputeHeaderDigests(std::string &package);

} // namespace CraftedRpm
