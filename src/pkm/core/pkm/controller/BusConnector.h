#pragma once

#include <functional>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/ProxyInterfaces.h>
#include <string>
#include <utility>

namespace Core::PKM {

/// Blocking calls on a connection lent for their time only.
using BusCall = std::function<void(sdbus::IConnection &)>;

/// Lends a connection to a bus of services outside the package manager (the current user's session
/// bus, the system bus of hook services) for one call; a failure to connect and the call's own
/// failures are exceptions.
using BusConnector = std::function<void(const BusCall &)>;

/// A client of one remote object through glue generated from its interface XML, on a lent
/// connection: for blocking calls, with no event loop of its own.
template <typename Glue>
class LentBusClient final : public sdbus::ProxyInterfaces<Glue> {
public:
    LentBusClient(sdbus::IConnection &connection, std::string destination, std::string objectPath)
        : sdbus::ProxyInterfaces<Glue>(connection, std::move(destination), std::move(objectPath))
    {
        this->registerProxy();
    }
    LentBusClient(const LentBusClient &) = delete;
    LentBusClient &operator=(const LentBusClient &) = delete;
    ~LentBusClient() { this->unregisterProxy(); }
};

} // namespace Core::PKM
