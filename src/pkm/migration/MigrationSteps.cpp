/*
 * Supplies the launcher's steps and carries them out on the package database, the trusted-source
 * store and the platform's signature database. The first step fills the package database, whose
 * package list the other two then walk, so the steps build on each other in list order. Binding
 * takes two passes over one store: by source certificate, then to the pseudo-source for packages
 * still unbound. Both passes leave existing bindings alone, which lets a step that was cut short
 * run again.
 */
#include "MigrationSteps.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/DatabasePathResolver.h"
#include "database/FSDatabase.h"
#include "database/SealdResourceFile.h"
#include "database/SkidPatterns.h"
#include "package/PackageSource.h"
#include "package/RpmSignatures.h"
#include "trustedsources/SQLiteDatabase.h"

#include <PackageSignatures/Group.h>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

std::filesystem::path stampPath(const char *name)
{
    return Common::Fs::rootFsPath() / "var/lib/pkm" / name;
}

void bind(Core::TrustedSources::IDatabase &store, const std::string &packageId, const std::string &keyId)
{
    store.bindPackage(packageId, keyId);
    Log(LogLevel::Info) << "Successfully bound " << packageId << " package to source (keyid=" << keyId << ")";
}

void bindToSignatureSource(Core::TrustedSources::IDatabase &store, const std::string &packageId,
                           const PackageSignatures::Certificate &certificate)
{
    const std::string &keyId = certificate.keyId();
    // Packages can share a certificate: when two are signed by the same source, the first adds it
    // and the second finds it here and is only bound.
    if (!store.hasSource(keyId)) {
        store.addSource({keyId, certificate.subject(), {}});
        Log(LogLevel::Info) << "Successfully added trusted source (keyid=" << keyId << ")";
    }
    // An existing binding stays even if it names another key; the certificate's source has become
    // trusted by then all the same.
    if (!store.isPackageBound(packageId))
        bind(store, packageId, keyId);
}

void bindToNoSource(Core::TrustedSources::IDatabase &store, const std::string &packageId)
{
    if (store.isPackageBound(packageId))
        return;
    // When the pseudo-source already exists the flag is not touched, so a later decision to
    // disallow packages without a source survives another run.
    if (!store.hasSource(NoSourceKeyId)) {
        // The flag goes first: the pseudo-source's presence is what the next run looks at, so a
        // stop between the two writes must not leave the source without its flag for good.
        store.setMissingSourceAllowed(true);
        store.addSource({NoSourceKeyId, "", {}});
    }
    bind(store, packageId, NoSourceKeyId);
}

} // namespace

std::vector<Migration> migrationSteps()
{
    // A stamp's name ties a step to its past completion: under a changed name the step would run
    // again on devices that have finished it.
    return {
        {"rpm_to_pkm", stampPath(".migration_done"), migrateRpmToPkm},
        {"org_to_skid", stampPath(".migration_skid_done"), migrateOrgToSkid},
        {"new_seald", stampPath(".migration_seald_done"), regenerateSealdResources},
    };
}

void migrateRpmToPkm(const Core::IConfiguration &configuration)
{
    const DatabasePathResolver resolver(configuration);
    FSDatabase database(configuration, resolver);
    database.migrateRpmPackages();
    Core::TrustedSources::SQLiteDatabase store(configuration);
    // Certificates go first: the pseudo-source pass binds whatever is still unbound, and this pass
    // would then skip those packages and never give them their real source.
    bindPackagesToSignatureSources(store);
    bindPackagesWithoutSource(database, store);
}

void migrateOrgToSkid(const Core::IConfiguration &configuration)
{
    const DatabasePathResolver resolver(configuration);
    FSDatabase database(configuration, resolver);
    for (const auto &units : SKID::Patterns::unitsForPackage(database.getPackageList()))
        SKID::Patterns::migrateAll(units);
}

void regenerateSealdResources(const Core::IConfiguration &configuration)
{
    const DatabasePathResolver resolver(configuration);
    FSDatabase database(configuration, resolver);
    for (const auto &record : database.getPackageList())
        generateSealdResourceFile(record, resolver);
}

void bindPackagesToSignatureSources(Core::TrustedSources::IDatabase &store)
{
    const PackageSignatures::Database signatures = openSignatureDatabase();
    for (const auto &packageId : signatures.packages()) {
        const auto certificate = signatures.packageCertificateWithGroup(packageId, PackageSignatures::Group::Source);
        // Without a certificate in the Source group the package stays unbound here, and in
        // migrateRpmToPkm the next pass picks it up.
        if (!certificate)
            continue;
        try {
            bindToSignatureSource(store, packageId, *certificate);
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << "Failed to add client certificate for package " << packageId << e.what();
        }
    }
}

void bindPackagesWithoutSource(IDatabase &database, Core::TrustedSources::IDatabase &store)
{
    for (const auto &record : database.getPackageList()) {
        const auto packageId = recordValue(record, "general.id");
        if (!packageId) {
            Log(LogLevel::Warning) << "Couldn't retrieve ID of installed package";
            continue;
        }
        // Caught per package, so that a store error for one does not keep the following ones from
        // being bound.
        try {
            bindToNoSource(store, *packageId);
        } catch (const Common::Error &e) {
            Log(LogLevel::Error) << "Couldn't bind " << *packageId << " package to source (keyid=" << NoSourceKeyId
                                 << ")";
            Log(LogLevel::Error) << e.what();
        }
    }
}

} // namespace Core::PKM
