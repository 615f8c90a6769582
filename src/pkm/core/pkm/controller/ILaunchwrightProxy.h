#pragma once

#include "foundation/Error.h"

#include <functional>
#include <string>

namespace Core::PKM {

/// The runtime manager as package operations need it: launches of an application are blocked,
/// its instances ended and awaited while its package changes. The id is the package id, which the
/// runtime manager takes as the application id. Failures are logged, never raised.
class ILaunchwrightProxy {
public:
    using OnSuccess = std::function<void()>;
    using OnError = std::function<void(const Common::Error &)>;

    virtual ~ILaunchwrightProxy() = default;

    virtual void terminate(const std::string &id) noexcept = 0;
    virtual void preventLaunch(const std::string &id) noexcept = 0;
    virtual void allowLaunch(const std::string &id) noexcept = 0;
    virtual void waitForNotRunning(const std::string &id) noexcept = 0;
    /// Calls exactly one of the callbacks once no instance of the application runs any more, or
    /// when the wait fails; a wait that runs out of time starts again.
    virtual void waitForNotRunningAsync(const std::string &id, const OnSuccess &onSuccess,
                                        const OnError &onError) const = 0;
};

} // namespace Core::PKM
