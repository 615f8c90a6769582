#pragma once

#include "database/PackageRecord.h"
#include "package/Package.h"

#include <memory>

namespace Core::PKM {

/// Rebuilds a package from an installed package's stored record, for work that must run when the
/// package file is gone (finishing an interrupted operation, recording a removal). It carries only
/// what the record holds and refuses to be extracted. Empty when a required key is missing.
std::shared_ptr<Package> makeEmergencyPackage(const PackageRecord &record);

} // namespace Core::PKM
