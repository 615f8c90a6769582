#pragma once

#include "PackageRecord.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sdbus {
class IProxy;
class MethodCall;
class Signal;
} // namespace sdbus

namespace Caller {
struct Identity;
class SdbusCallers;
} // namespace Caller

namespace Core {

/// The store's way to the package manager: its calls over a system-bus connection of its own, and
/// its package signals handed to handlers on that connection's event thread.
class PkmProxy {
public:
    using PackageHandler = std::function<void(const PackageRecord &)>;
    using PackageIdHandler = std::function<void(const std::string &)>;

    /// How long an install or removal may take before the call is given up.
    static constexpr std::chrono::microseconds DefaultOperationTimeout{900000000};

    /// Throws sdbus::Error when the connection or the proxy cannot be made; a failed signal
    /// subscription is only logged.
    explicit PkmProxy(std::chrono::microseconds operationTimeout = DefaultOperationTimeout);
    PkmProxy(const PkmProxy &) = delete;
    PkmProxy &operator=(const PkmProxy &) = delete;
    ~PkmProxy();

    // Each throws Common::Error with the package manager's code (Internal for any other failure).
    void install(const std::string &packagePath);
    void remove(const std::string &packageId);
    std::vector<PackageRecord> getPackageList();
    bool checkPackageHasPendingUpgrade(const std::string &packageId);
    /// Hands `done` the identity of the process that owns the package manager's name now, as the
    /// caller seam tells it, without waiting; `done` runs on the connection's event thread.
    void identifyOwner(std::function<void(const Caller::Identity &)> done);

    /// Handlers of one signal run in the order they were added; one added while a signal is being
    /// delivered runs from the next signal on.
    void addPackageInstalledHandler(PackageHandler handler);
    void addPackageUpgradedHandler(PackageHandler handler);
    void addPackageRemovedHandler(PackageIdHandler handler);

    /// No handler runs any more once this returns; a delivery in progress is waited for.
    void stopSignalDelivery();

private:
    /// Sends the call and returns what `read` makes of its reply; a zero timeout is the bus
    /// library's default. Throws Common::Error.
    template <typename Result, typename Read>
    Result call(sdbus::MethodCall &method, std::chrono::microseconds timeout, Read read);
    template <typename Value, typename Handler>
    void deliver(sdbus::Signal &signal, const std::vector<Handler> &handlers, const char *readFailure);

    std::unique_ptr<sdbus::IProxy> m_proxy;
    /// Who is on the same connection.
    std::unique_ptr<Caller::SdbusCallers> m_callers;
    std::vector<PackageHandler> m_installedHandlers;
    std::vector<PackageHandler> m_upgradedHandlers;
    std::vector<PackageIdHandler> m_removedHandlers;
    std::chrono::microseconds m_operationTimeout;
    std::mutex m_handlersMutex;
    std::mutex m_deliveryMutex;
    bool m_delivering = true;
};

} // namespace Core
