#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace sdbus {
class IConnection;
class IProxy;
class Signal;
} // namespace sdbus

namespace Daemon {

/// The well-known names of store clients that are known to have an owner, so that their status
/// signals can follow them across reconnections. A name enters when a call of its client finds it
/// owned, and leaves when the bus reports that it lost its owner.
class DBusNameWatcher {
public:
    /// Subscribes to the bus's name-owner changes on the connection, whose loop delivers them.
    explicit DBusNameWatcher(sdbus::IConnection &connection);
    DBusNameWatcher(const DBusNameWatcher &) = delete;
    DBusNameWatcher &operator=(const DBusNameWatcher &) = delete;
    ~DBusNameWatcher();

    /// Asks the bus once; a name without an owner is not watched.
    void watch(const std::string &name);
    /// No bus traffic; callable from any thread.
    bool isWatched(const std::string &name) const;
    bool hasOwner(const std::string &name);

private:
    void onNameOwnerChanged(sdbus::Signal &signal);

    std::unique_ptr<sdbus::IProxy> m_proxy;
    std::set<std::string> m_watched;
    mutable std::mutex m_mutex;
};

} // namespace Daemon
