/*
 * Registers the package's source key for its id before installation and undoes that by id alone. A
 * refused binding propagates and ends the preparation, while a failed unbinding is only logged.
 */
#include "controller/BindPackageToSource.h"

#include "foundation/Error.h"
#include "common/Log.h"

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {

BindPackageToSource::BindPackageToSource(ITrustedSourcesProxy &trustedSources)
    : m_trustedSources(trustedSources)
{
}

void BindPackageToSource::run(const std::shared_ptr<Package> &package, const ExtractedPackage &, const Parameters &)
{
    m_trustedSources.bindPackageToSource(package->id(), package->source().keyId());
}

void BindPackageToSource::revert(const std::string &packageId)
{
    // The controller reverts its steps in a loop, so an error escaping here would skip the
    // remaining ones.
    try {
        m_trustedSources.unbindPackageFromSource(packageId);
    } catch (const Common::Error &error) {
        Log(LogLevel::Error) << error.what();
        Log(LogLevel::Error) << "Couldn't unbind package from trusted source";
    }
}

} // namespace Core::PKM
