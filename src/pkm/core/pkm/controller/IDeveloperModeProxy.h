#pragma once

namespace Core::PKM {

/// Whether the device is in developer mode.
class IDeveloperModeProxy {
public:
    virtual ~IDeveloperModeProxy() = default;

    /// False when the answer cannot be had.
    virtual bool isEnabled() noexcept = 0;
};

} // namespace Core::PKM
