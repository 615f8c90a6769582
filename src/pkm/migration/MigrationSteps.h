#pragma once

#include "Migration.h"

#include "configuration/IConfiguration.h"
#include "database/IDatabase.h"
#include "trustedsources/IDatabase.h"

#include <vector>

/// The migration launcher's three steps: packages from the RPM database into the package
/// database and bound to their sources, data directories moved to developer-key locations, and
/// the integrity daemon's resources written anew.
namespace Core::PKM {

/// "rpm_to_pkm", "org_to_skid" and "new_seald", in running order, stamped in "var/lib/pkm" under
/// the root file system.
std::vector<Migration> migrationSteps();

/// Moves the packages installed by RPM alone into the package database, then binds every package
/// to its source.
void migrateRpmToPkm(const Core::IConfiguration &configuration);
/// Moves each installed package's organisation data directories to its developer key's.
void migrateOrgToSkid(const Core::IConfiguration &configuration);
/// Writes each installed package's integrity-daemon resource file again.
void regenerateSealdResources(const Core::IConfiguration &configuration);

/// Makes the source certificate of every package in the package-signature database a trusted
/// source and binds the package to it, unless the package is bound already. A store failure for
/// one package is logged; the signature library's own failures propagate.
void bindPackagesToSignatureSources(Core::TrustedSources::IDatabase &store);
/// Binds every installed package that has no source yet to the pseudo-source ".no.source.apps",
/// creating it (and allowing packages without a source) on first need. Failures per package are
/// logged.
void bindPackagesWithoutSource(IDatabase &database, Core::TrustedSources::IDatabase &store);

} // namespace Core::PKM
