#pragma once

#include "Operation.h"
#include "PackageRecord.h"

#include <map>
#include <sdbus-c++/Types.h>
#include <string>
#include <vector>

namespace Daemon::Market {

/// (id, package id, type, status, error), "(ssiii)".
using DBusOperation = sdbus::Struct<std::string, std::string, int32_t, int32_t, int32_t>;
/// (id, version, certificate subgroup, certificate id, extra properties), "(ssssa{sv})".
using DBusPackage =
    sdbus::Struct<std::string, std::string, std::string, std::string, std::map<std::string, sdbus::Variant>>;

DBusOperation toDBusOperation(const Core::Operation &operation);
std::vector<DBusOperation> toDBusOperationList(const std::vector<Core::Operation> &operations);
/// Throws Common::Error Internal when one of the four keys is missing.
DBusPackage toDBusPackage(const PackageRecord &record);
/// Records that cannot be converted are left out with a warning.
std::vector<DBusPackage> toDBusPackageList(const std::vector<PackageRecord> &records);

} // namespace Daemon::Market
