#pragma once

#include "database/IGlimmarkProxy.h"

namespace Core::PKM {

/// The launcher model "org.tuvomobile.glimmark" on the current user's session bus, reached afresh
/// for every call, so that a home screen started or restarted meanwhile is found.
class GlimmarkProxy : public IGlimmarkProxy {
public:
    void updatingStarted(const std::string &packageId) override;
    void updatingFinished(const std::string &packageId) override;
};

} // namespace Core::PKM
