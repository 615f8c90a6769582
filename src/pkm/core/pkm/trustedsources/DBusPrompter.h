#pragma once

#include "controller/SessionBusConnector.h"
#include "trustedsources/IPrompter.h"

#include <chrono>
#include <map>
#include <sdbus-c++/Types.h>
#include <string>

namespace Core::TrustedSources {

/// Asks through the confirmation prompt "ru.zyl.PKM.TrustedSourcesUI" on an administrator's
/// session bus. Every request opens a connection of its own and closes it with the answer; it
/// blocks the calling thread until the administrator answers or the time runs out.
class DBusPrompter final : public IPrompter {
public:
    /// `connect` opens the administrator's session bus; its failures pass to the caller unchanged.
    explicit DBusPrompter(Core::PKM::SessionBusConnector connect,
                          std::chrono::microseconds timeout = std::chrono::seconds(65));

    bool confirmPackagesWithoutSource() override;
    bool confirmWebPwaSource() override;
    bool confirmAddSource(const Source &source) override;

private:
    /// An error reply, the time-out included, is Common::Error Internal naming the reply.
    bool requestConfirmation(const std::string &kind, const std::map<std::string, sdbus::Variant> &details) const;

    Core::PKM::SessionBusConnector m_connect;
    std::chrono::microseconds m_timeout;
};

} // namespace Core::TrustedSources
