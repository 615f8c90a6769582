#pragma once

#include "controller/IPostUpgradeMiddleware.h"

namespace Core::PKM {

/// After an upgrade signed with a rotated developer key, moves the organisation's shared data
/// directories from the previous key id's paths to the current key id's, so that the
/// application keeps its data. Failures are logged; what could not be moved stays where it was.
class MoveFilesWithOldSKID final : public IPostUpgradeMiddleware {
public:
    void run(const std::shared_ptr<Package> &package) override;
};

} // namespace Core::PKM
