#pragma once

#include <functional>
#include <thread>

namespace Daemon {

/// Turns SIGTERM and SIGINT into a call of `onStop` on a thread of its own. The signal handler
/// itself only writes one byte to a pipe, the one thing a handler may safely do while the bus
/// library holds its locks. Other signals keep their default behaviour.
class ShutdownSignals {
public:
    explicit ShutdownSignals(std::function<void()> onStop);
    ShutdownSignals(const ShutdownSignals &) = delete;
    ShutdownSignals &operator=(const ShutdownSignals &) = delete;
    /// Disarms the handler, which stays installed and does nothing from then on, so that a late
    /// signal during teardown changes nothing.
    ~ShutdownSignals();

private:
    void watch();

    std::function<void()> m_onStop;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::thread m_watcher;
};

} // namespace Daemon
