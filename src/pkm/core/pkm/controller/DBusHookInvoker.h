#pragma once

#include "controller/BusConnector.h"
#include "controller/IHookInvoker.h"

#include <map>
#include <memory>
#include <ru.zyl.PKM.Hooks_proxy.h>
#include <sdbus-c++/Types.h>
#include <string>

namespace Core::PKM {

/// The package record as the hook interface carries it: every entry a string variant, in the
/// byte order of the keys.
std::map<std::string, sdbus::Variant> toVariantMap(const PackageRecord &record);

/// Calls the hook interface "ru.zyl.PKM.Hooks" of a hook's service on a connection to its bus that
/// the connectors lend. A failed call is logged and never reaches the caller: a hook is a
/// notification.
class DBusHookInvoker final : public IHookInvoker {
public:
    using HookClient = LentBusClient<ru::zyl::PKM::Hooks_proxy>;

    /// The connectors lend connections to the system bus and to the current user's session bus.
    DBusHookInvoker(BusConnector systemBus, BusConnector sessionBus);

    void invoke(const Hook &hook, EventType event, const PackageRecord &record) override;

private:
    const BusConnector &busOf(const Hook &hook) const;

    BusConnector m_systemBus;
    BusConnector m_sessionBus;
};

} // namespace Core::PKM
