#pragma once

#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>

namespace Common {

/// A client of one D-Bus object through the proxy glue generated from its interface XML. It lives
/// exactly as long as its registration with the connection.
template <typename... Glue>
class DBusProxy final : public sdbus::ProxyInterfaces<Glue...> {
public:
    /// Uses the connection, which must outlive the proxy.
    DBusProxy(sdbus::IConnection &connection, std::string destination, std::string objectPath)
        : sdbus::ProxyInterfaces<Glue...>(connection, std::move(destination), std::move(objectPath))
    {
        this->registerProxy();
    }
    /// Takes the connection over and serves it from a thread of its own.
    DBusProxy(std::unique_ptr<sdbus::IConnection> connection, std::string destination, std::string objectPath)
        : sdbus::ProxyInterfaces<Glue...>(std::move(connection), std::move(destination), std::move(objectPath))
    {
        this->registerProxy();
    }
    ~DBusProxy() { this->unregisterProxy(); }
};

} // namespace Common
