#pragma once

#include <string>

namespace Setguard::DBus::PkmHooks {

/// What the package hook object tells the daemon.
class IController {
public:
    virtual ~IController() = default;

    virtual void onInstall(const std::string &applicationId) = 0;
    virtual void onRemove(const std::string &applicationId) = 0;
    virtual void onUpgrade(const std::string &applicationId) = 0;
};

} // namespace Setguard::DBus::PkmHooks
