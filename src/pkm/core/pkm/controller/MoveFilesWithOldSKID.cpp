/*
 * Runs after an upgrade and acts only for a package whose developer has earlier key ids. For each
 * user's home it expands the organisation's path patterns with the previous key id and hands the
 * result on together with both ids.
 */
#include "controller/MoveFilesWithOldSKID.h"

#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/PackageNames.h"
#include "database/SkidPatterns.h"

#include <exception>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {

void MoveFilesWithOldSKID::run(const std::shared_ptr<Package> &package)
{
    const PackageDeveloper &developer = package->developer();
    // An empty or odd organisation name would turn the table's paths into other directories.
    if (!package->orgname() || !isSafePathElement(*package->orgname()) || developer.prevKeyIds().empty())
        return;
    try {
        // Only the last earlier key id is looked at; paths of older ones are not searched for.
        const std::string &previousKeyId = developer.prevKeyIds().back();
        const std::string &currentKeyId = developer.keyId();
        if (previousKeyId == currentKeyId) {
            Log(LogLevel::Error) << "Rotation for package: " << package->id() << "is bogus";
            return;
        }
        for (const auto &home : Common::Fs::usersHomeDirectories()) {
            const auto units = SKID::Patterns::expand(*package->orgname(), previousKeyId, home.string());
            SKID::Patterns::removeExpandedPaths(units, previousKeyId, currentKeyId);
        }
    } catch (const std::exception &error) {
        // An exception ends the loop, so later homes are left as they were, but the upgrade goes
        // on.
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't cleanup directories with old SKID";
    }
}

} // namespace Core::PKM
