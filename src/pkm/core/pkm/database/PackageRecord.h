#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Core::PKM {

/// An installed package's stored record: values keyed by section name, "." and key name
/// ("general.id"), as its metadata file holds them.
using PackageRecord = std::map<std::string, std::string>;

/// The keys that every readable record holds, in the order in which they are checked.
inline constexpr std::array<std::string_view, 4> RequiredPackageRecordKeys = {"general.id", "general.version",
                                                                              "certificate.subgroup", "certificate.id"};

/// The record's value under the key, if it has one.
inline std::optional<std::string> recordValue(const PackageRecord &record, const std::string &key)
{
    const auto found = record.find(key);
    return found == record.end() ? std::nullopt : std::optional(found->second);
}

} // namespace Core::PKM
