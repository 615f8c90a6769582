#include "controller/KeptBusConnections.h"

#include "common/Log.h"

#include <sdbus-c++/Error.h>

namespace Core::PKM {
namespace {

// Reads what the bus sent meanwhile (the name it gave the connection, a closing), so that nothing
// piles up on an idle connection; false once the bus has closed it.
bool stillOpen(sdbus::IConnection &connection)
{
    try {
        while (connection.processPendingRequest()) {
        }
        return true;
    } catch (const sdbus::Error &) {
        return false;
    }
}

} // namespace

KeptBusConnections::KeptBusConnections(AddressOf addressOf, Opener open)
    : m_addressOf(std::move(addressOf))
    , m_open(std::move(open))
{
}

std::shared_ptr<KeptBusConnections::Kept> KeptBusConnections::keptFor(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    // The old one goes once its last call has ended.
    if (!m_kept || m_kept->address != address) {
        m_kept = std::make_shared<Kept>();
        m_kept->address = address;
    }
    return m_kept;
}

void KeptBusConnections::call(const BusCall &call)
{
    const std::string address = m_addressOf();
    const std::shared_ptr<Kept> kept = keptFor(address);
    std::unique_lock lock(kept->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        call(*m_open(address));
        return;
    }
    if (kept->connection && !stillOpen(*kept->connection)) {
        Common::Log(Common::LogLevel::Info) << "The bus at " << address << " closed the connection; opening a new one";
        kept->connection.reset();
    }
    const bool opened = !kept->connection;
    if (opened)
        kept->connection = m_open(address);
    try {
        call(*kept->connection);
        return;
    } catch (const sdbus::Error &) {
        // An error reply or a time-out leaves the connection as it was.
        if (opened || stillOpen(*kept->connection))
            throw;
    }
    Common::Log(Common::LogLevel::Info) << "The connection to the bus at " << address << " failed; opening a new one";
    kept->connection.reset();
    kept->connection = m_open(address);
    call(*kept->connection);
}

BusConnector KeptBusConnections::connector()
{
    return [this](const BusCall &call) { this->call(call); };
}

} // namespace Core::PKM
