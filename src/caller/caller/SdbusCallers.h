#pragma once

#include "caller/BusOptions.h"
#include "caller/Identity.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sdbus {
class Message;
}

namespace Caller {

/// The user that the bus daemon reports for the sender of a message being handled, to tell whose
/// lines a call causes; none without a message or when the bus cannot tell (the sender left).
std::optional<uid_t> senderUser(const sdbus::Message *message);

/// Who calls over one sdbus-c++ connection: each caller's identity, asked of the bus daemon
/// (GetConnectionCredentials) without waiting and kept per unique name until the name leaves the
/// bus. Kept facts are confirmed to be the same process's before each use. Answers arrive on the
/// connection's event loop; the object may be used from several threads, and goes on that loop's
/// thread or once the loop has stopped.
class SdbusCallers {
public:
    using Options = BusOptions;
    using Done = std::function<void(const Identity &)>;

    explicit SdbusCallers(sdbus::IConnection &connection);
    SdbusCallers(sdbus::IConnection &connection, Options options);
    SdbusCallers(const SdbusCallers &) = delete;
    SdbusCallers &operator=(const SdbusCallers &) = delete;
    ~SdbusCallers();

    /// Hands `done` the identity of the caller with the unique name: at once when it is kept,
    /// otherwise on the connection's event loop once the bus answered. Nothing runs after the object
    /// is gone.
    void identify(const std::string &name, Done done);
    /// The same for the current owner of a well-known name: its owner's unique name is asked first,
    /// so that the identity is of the process that owns the name now.
    void identifyOwner(const std::string &wellKnownName, Done done);

    /// The identity, asked of the bus daemon while waiting when it is not kept: for handlers that
    /// must answer before returning. Never asks the sandbox. Not on the event loop's thread of a
    /// connection whose loop runs elsewhere.
    Identity identifyNow(const std::string &name);

private:
    struct Entry {
        Identity identity;
        bool ready = false;
        bool left = false;
        std::vector<Done> waiting;
    };

    void credentialsArrived(const std::string &name, const sdbus::Error *error,
                            const std::map<std::string, sdbus::Variant> &credentials);
    void askSandbox(const std::string &name, Identity identity);
    void complete(const std::string &name, const Identity &identity);
    void nameLeft(const std::string &name);

    sdbus::IConnection &m_connection;
    const Options m_options;
    std::unique_ptr<sdbus::IProxy> m_bus;
    sdbus::Slot m_leaves;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    /// Proxies of sandbox questions, kept until the question's answer is handled.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> m_questions;
    std::vector<std::unique_ptr<sdbus::IProxy>> m_answered;
};

} // namespace Caller
