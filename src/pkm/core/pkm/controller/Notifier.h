#pragma once

#include "foundation/Error.h"
#include "controller/BusConnector.h"

#include <string>

namespace Core::PKM {

/// Client of the package notifier "ru.zyl.PKM.Notifier" in the current user's session, which shows
/// the user how an install or upgrade ended. Best effort: a failure is logged, never raised. A
/// failure is sent as the short name of its error code, never with its message.
class Notifier {
public:
    /// The connector lends a connection to the current user's session bus.
    explicit Notifier(BusConnector sessionBus);

    void notifyInstallSuccess(const std::string &id) const noexcept;
    void notifyUpgradeSuccess(const std::string &id) const noexcept;
    void notifyPrepareUpgradeSuccess(const std::string &id) const noexcept;
    void notifyInstallFailure(const std::string &id, const Common::Error &error) const noexcept;
    void notifyUpgradeFailure(const std::string &id, const Common::Error &error) const noexcept;
    void notifyPrepareUpgradeFailure(const std::string &id, const Common::Error &error) const noexcept;

private:
    template <typename Send>
    void notify(const char *type, const Send &send) const noexcept;

    BusConnector m_sessionBus;
};

} // namespace Core::PKM
