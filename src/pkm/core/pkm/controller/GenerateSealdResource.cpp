/*
 * Writes the seald resource file after a deployment and deletes it again on revert. Both
 * directions turn a Common::Error into two warnings, the cause first and then what was being
 * attempted.
 */
#include "controller/GenerateSealdResource.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"
#include "database/SealdResourceFile.h"

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {

GenerateSealdResource::GenerateSealdResource(const IDatabasePathResolver &resolver)
    : m_resolver(resolver)
{
}

void GenerateSealdResource::run(const PackageRecord &record)
{
    try {
        generateSealdResourceFile(record, m_resolver);
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't generate seald configuration";
    }
}

void GenerateSealdResource::revert(const std::string &packageId)
{
    try {
        const auto file = m_resolver.packageTalvorResourcesSealdFile(packageId, UsingPackageDirectory::Current);
        // The check makes a revert without a file do nothing, as when run never wrote one or an
        // earlier revert removed it.
        if (Common::Fs::exists(file))
            Common::Fs::removeAll(file);
    } catch (const Common::Error &error) {
        Log(LogLevel::Warning) << error.what();
        Log(LogLevel::Warning) << "Couldn't remove seald configuration";
    }
}

} // namespace Core::PKM
