#pragma once

#include <exception>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>

/// What sdbus-c++ 1.2 lacks of the interface the package manager is written against, in one place.
namespace Common::Sdbus {

/// The error reply that an exception escaping a method handler gets: an sdbus::Error as it is,
/// any other standard exception the library's generic name with its text. Version 1.2 replies only
/// to sdbus::Error and aborts the process on anything else, so handlers catch std::exception and
/// answer with this.
inline sdbus::Error toReplyError(const std::exception &exception)
{
    if (const auto *busError = dynamic_cast<const sdbus::Error *>(&exception))
        return *busError;
    return sdbus::Error("org.sdbuscpp.Error", exception.what());
}

/// Whether a client runs an event-loop thread on its connection (needed for asynchronous replies).
enum class EventLoop { None, Thread };

namespace Detail {
struct ConnectionHolder {
    std::unique_ptr<sdbus::IConnection> connection;
};
} // namespace Detail

/// A client of one remote object through glue generated from its interface XML, over a connection
/// of its own. Version 1.2 starts an event-loop thread for every proxy that owns its connection;
/// short-lived clients that only make blocking calls need none, so the connection is kept beside
/// the proxy and runs a thread only when asked.
template <typename... Glue>
class Client final : private Detail::ConnectionHolder, public sdbus::ProxyInterfaces<Glue...> {
public:
    Client(std::unique_ptr<sdbus::IConnection> connection, std::string destination, std::string objectPath,
           EventLoop eventLoop = EventLoop::None)
        : Detail::ConnectionHolder{std::move(connection)}
        , sdbus::ProxyInterfaces<Glue...>(*this->connection, std::move(destination), std::move(objectPath))
    {
        this->registerProxy();
        if (eventLoop == EventLoop::Thread)
            this->connection->enterEventLoopAsync();
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    ~Client()
    {
        // The loop thread ends before the proxy goes, so no reply handler runs on a dying proxy.
        this->connection->leaveEventLoop();
        this->unregisterProxy();
    }

    /// For calls that the generated glue cannot make (own time-outs, asynchronous calls).
    sdbus::IProxy &proxy() { return this->getProxy(); }
};

} // namespace Common::Sdbus
