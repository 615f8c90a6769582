#pragma once

#include "common/SdbusCompat.h"
#include "controller/IDeveloperModeProxy.h"

#include <memory>
#include <ru.zyl.developermode_proxy.h>

namespace Core::PKM {

/// The service's interface as the package manager uses it: it asks whether developer mode is on and
/// leaves the terminal's announcements to the home screen.
class DeveloperModeGlue : public ru::zyl::developermode_proxy {
protected:
    using developermode_proxy::developermode_proxy;
    void onTerminalEnabledChanged(const bool &) override {}
};

/// Client of the developer-mode service "ru.zyl.developermode" over a system-bus connection that it
/// keeps for its whole life.
class DeveloperModeProxy final : public IDeveloperModeProxy {
public:
    /// Throws the bus library's error when the system bus cannot be reached.
    DeveloperModeProxy();

    bool isEnabled() noexcept override;

private:
    std::unique_ptr<Common::Sdbus::Client<DeveloperModeGlue>> m_client;
};

} // namespace Core::PKM
