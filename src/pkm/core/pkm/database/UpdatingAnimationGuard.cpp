/*
 * Pairs a start call with a finish call on the proxy over one object's lifetime, using the same
 * stored id.
 */
#include "database/UpdatingAnimationGuard.h"

namespace Core::PKM {

UpdatingAnimationGuard::UpdatingAnimationGuard(std::string packageId, IGlimmarkProxy &proxy)
    : m_packageId(std::move(packageId))
    , m_proxy(proxy)
{
    m_proxy.updatingStarted(m_packageId);
}

UpdatingAnimationGuard::~UpdatingAnimationGuard()
{
    m_proxy.updatingFinished(m_packageId);
}

} // namespace Core::PKM
