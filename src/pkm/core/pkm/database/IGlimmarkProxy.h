#pragma once

#include <string>

namespace Core::PKM {

/// The home screen's launcher model, which shows an updating animation on a package's icon while
/// the package is installed or upgraded. Neither call throws: an unreachable home screen is only
/// logged and never fails a package operation.
class IGlimmarkProxy {
public:
    virtual ~IGlimmarkProxy() = default;

    virtual void updatingStarted(const std::string &packageId) = 0;
    virtual void updatingFinished(const std::string &packageId) = 0;
};

} // namespace Core::PKM
