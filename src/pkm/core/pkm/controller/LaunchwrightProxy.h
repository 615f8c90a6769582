#pragma once

#include "common/Log.h"
#include "common/SdbusCompat.h"
#include "controller/ILaunchwrightProxy.h"

#include <chrono>
#include <memory>
#include <ru.zyl.Launchwright.SystemControl1_proxy.h>

namespace Core::PKM {

/// Client of the runtime manager's control object "/ru/zyl/Launchwright/SystemControl1" behind the
/// system-side runtime service "ru.zyl.Launchwright". It keeps a system-bus connection of its own,
/// whose event-loop thread delivers the replies of asynchronous waits and runs their callbacks.
class LaunchwrightProxy final : public ILaunchwrightProxy {
public:
    /// Throws the bus library's error when the system bus cannot be reached.
    explicit LaunchwrightProxy(std::chrono::microseconds waitTimeout = std::chrono::seconds(5),
                               std::chrono::microseconds asyncWaitTimeout = std::chrono::hours(24));

    void terminate(const std::string &id) noexcept override;
    void preventLaunch(const std::string &id) noexcept override;
    void allowLaunch(const std::string &id) noexcept override;
    void waitForNotRunning(const std::string &id) noexcept override;
    void waitForNotRunningAsync(const std::string &id, const OnSuccess &onSuccess,
                                const OnError &onError) const override;

private:
    using Client = Common::Sdbus::Client<ru::zyl::Launchwright::SystemControl1_proxy>;

    void call(const char *member, const std::string &id, std::chrono::microseconds timeout,
              Common::LogLevel failureLevel, const std::string &failure) noexcept;

    std::unique_ptr<Client> m_client;
    std::chrono::microseconds m_waitTimeout;
    std::chrono::microseconds m_asyncWaitTimeout;
};

} // namespace Core::PKM
