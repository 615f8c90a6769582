#pragma once

#include "database/IGlimmarkProxy.h"

#include <string>

namespace Core::PKM {

/// Starts the launcher's updating animation of a package for as long as it lives, so that the
/// animation ends on every way out of an operation, exceptions included. The proxy must outlive it.
class UpdatingAnimationGuard {
public:
    UpdatingAnimationGuard(std::string packageId, IGlimmarkProxy &proxy);
    UpdatingAnimationGuard(const UpdatingAnimationGuard &) = delete;
    UpdatingAnimationGuard &operator=(const UpdatingAnimationGuard &) = delete;
    ~UpdatingAnimationGuard();

private:
    std::string m_packageId;
    IGlimmarkProxy &m_proxy;
};

} // namespace Core::PKM
