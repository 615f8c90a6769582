#pragma once

#include "common/SdbusCompat.h"
#include "controller/IHookInvoker.h"
#include "controller/SessionBusConnector.h"

#include <map>
#include <memory>
#include <ru.zyl.PKM.Hooks_proxy.h>
#include <sdbus-c++/Types.h>
#include <string>

namespace Core::PKM {

/// The package record as the hook interface carries it: every entry a string variant, in the
/// byte order of the keys.
std::map<std::string, sdbus::Variant> toVariantMap(const PackageRecord &record);

/// Calls the hook interface "ru.zyl.PKM.Hooks" of a hook's service over a connection made for that
/// call alone. A failed call is logged and never reaches the caller: a hook is a notification.
class DBusHookInvoker final : public IHookInvoker {
public:
    using HookClient = Common::Sdbus::Client<ru::zyl::PKM::Hooks_proxy>;

    explicit DBusHookInvoker(SessionBusConnector connectToSessionBus);

    void invoke(const Hook &hook, EventType event, const PackageRecord &record) override;

    std::unique_ptr<HookClient> createProxy(const Hook &hook) const;

private:
    SessionBusConnector m_connectToSessionBus;
};

} // namespace Core::PKM
