#pragma once

#include "database/IDatabasePathResolver.h"
#include "database/PackageRecord.h"

namespace Core::PKM {

/// Derives the integrity daemon's resource of an installed package from the configuration the
/// package brings in "etc/seald/config.d/<id>.json": every path of the organisation's shared
/// directory gains the developer key id, since shared data lives per key. Written as "seald.json"
/// in the current version's resources. Does nothing for a record without organisation name or key
/// id, or a package without such a configuration; throws Filesystem or Internal when the files
/// cannot be read or written.
void generateSealdResourceFile(const PackageRecord &record, const IDatabasePathResolver &resolver);

} // namespace Core::PKM
