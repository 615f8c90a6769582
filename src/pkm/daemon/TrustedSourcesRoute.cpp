/*
 * Forwards each request to one of two proxies. `current()` picks the target anew on every call
 * from an atomic flag: in-process until `serve()` sets it, over the bus afterwards. The class
 * never clears the flag, so the switch is one-way.
 */
#include "TrustedSourcesRoute.h"

namespace Daemon {

TrustedSourcesRoute::TrustedSourcesRoute(Core::PKM::ITrustedSourcesProxy &inProcess,
                                         Core::PKM::ITrustedSourcesProxy &overTheBus)
    : m_inProcess(inProcess)
    , m_overTheBus(overTheBus)
{
}

void TrustedSourcesRoute::addSource(const Core::PKM::PackageSource &source, bool showPrompt)
{
    current().addSource(source, showPrompt);
}

void TrustedSourcesRoute::bindPackageToSource(const std::string &packageId, const std::string &keyId)
{
    current().bindPackageToSource(packageId, keyId);
}

void TrustedSourcesRoute::unbindPackageFromSource(const std::string &packageId)
{
    current().unbindPackageFromSource(packageId);
}

bool TrustedSourcesRoute::missingSourceAllowed()
{
    return current().missingSourceAllowed();
}

bool TrustedSourcesRoute::webPwaSourceAllowed()
{
    return current().webPwaSourceAllowed();
}

} // namespace Daemon
