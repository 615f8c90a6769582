#pragma once

#include "foundation/DBusClient.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Core {

/// One install, upgrade or removal asked of the store, from its creation until it is done or has
/// failed. Every status change goes to its callback.
class Operation {
public:
    enum Type : int32_t {
        Install = 0,
        Upgrade = 1,
        Remove = 2,
    };

    enum Status : int32_t {
        Queued = 0,
        Running = 10,
        AwaitingUpgrade = 90,
        Done = 100,
        Failed = 101,
    };

    using Callback = std::function<void(const Operation &)>;

    /// A fresh random id, status Queued, no error, no initiator and a callback that does nothing.
    Operation();

    const std::string &id() const { return m_id; }
    const int32_t &type() const { return m_type; }
    const int32_t &status() const { return m_status; }
    const int32_t &error() const { return m_error; }
    const Common::DBusClient &initiator() const { return m_initiator; }
    const std::string &packageId() const { return m_packageId; }
    const std::string &packagePath() const { return m_packagePath; }

    void setType(int32_t type) { m_type = type; }
    void setError(int32_t error) { m_error = error; }
    void setInitiator(Common::DBusClient initiator) { m_initiator = std::move(initiator); }
    void setCallback(Callback callback) { m_callback = std::move(callback); }
    void setPackageId(std::string packageId) { m_packageId = std::move(packageId); }
    void setPackagePath(std::string packagePath) { m_packagePath = std::move(packagePath); }

    /// Stores the status and calls the callback on this thread, also when the status is unchanged.
    void setStatus(int32_t status);

    /// Everything but the callback, for the completed-operation files (binary archives only).
    template <typename Archive>
    void serialize(Archive &archive, unsigned version);

private:
    std::string m_id;
    int32_t m_type = Install;
    int32_t m_status = Queued;
    int32_t m_error = 0;
    Common::DBusClient m_initiator;
    Callback m_callback;
    std::string m_packageId;
    std::string m_packagePath;
};

} // namespace Core
