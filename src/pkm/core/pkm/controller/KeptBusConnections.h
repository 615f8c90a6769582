#pragma once

#include "controller/BusConnector.h"

#include <memory>
#include <mutex>
#include <string>

namespace Core::PKM {

/// The connection to a bus that the package manager's clients call now and then, kept between
/// their calls so that a call opens none: one for the bus address, opened when it is first needed.
/// A call has it to itself; one that finds it busy on another thread gets a connection of its own,
/// so that a slow service never holds up the bus thread. A kept connection that the bus closed
/// (its user's session ended) or that fails under a call is dropped, and the call is made once more
/// on a connection opened again. When the address changes (another user is current), the
/// connection to the old one is dropped.
class KeptBusConnections {
public:
    /// The address to call on now; throws when there is none.
    using AddressOf = std::function<std::string()>;
    /// Opens a connection to the address; throws when it cannot.
    using Opener = std::function<std::unique_ptr<sdbus::IConnection>(const std::string &address)>;

    KeptBusConnections(AddressOf addressOf, Opener open);
    KeptBusConnections(const KeptBusConnections &) = delete;
    KeptBusConnections &operator=(const KeptBusConnections &) = delete;

    /// Runs the call on the kept connection; what opening it or the call throws reaches the caller.
    void call(const BusCall &call);
    /// The same as a connector, which must not outlive this object.
    BusConnector connector();

private:
    struct Kept {
        std::string address;
        std::mutex mutex;
        std::unique_ptr<sdbus::IConnection> connection;
    };

    std::shared_ptr<Kept> keptFor(const std::string &address);

    AddressOf m_addressOf;
    Opener m_open;
    std::mutex m_mutex;
    std::shared_ptr<Kept> m_kept;
};

} // namespace Core::PKM
