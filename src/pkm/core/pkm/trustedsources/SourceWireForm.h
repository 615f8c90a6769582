#pragma once

#include "trustedsources/Source.h"

#include <map>
#include <sdbus-c++/Types.h>
#include <string>
#include <vector>

/// A source as the interface "ru.zyl.PKM.TrustedSources" carries it: "(ssa{sv})", key id, subject
/// and properties, whose one key "BoundPackages" holds the bound package ids ("as").
namespace Core::TrustedSources {

using SourceProperties = std::map<std::string, sdbus::Variant>;
using WireSource = sdbus::Struct<std::string, std::string, SourceProperties>;

/// With "BoundPackages" (an empty array for a source without packages).
WireSource toWireSource(const Source &source);
/// Key id and subject alone, with no properties.
WireSource toBareWireSource(const Source &source);
/// The ids of "BoundPackages"; none when the key is missing or holds another type.
std::vector<std::string> boundPackagesOf(const SourceProperties &properties);

} // namespace Core::TrustedSources
