#pragma once

#include "configuration/IConfiguration.h"
#include "controller/Hook.h"
#include "controller/IHookInvoker.h"

#include <vector>

namespace Core::PKM {

/// Tells the services subscribed by the hook files about a package event. The hook directory is
/// read afresh for every event, so a hook file that is added, changed or removed takes effect at
/// the next operation.
class HookRunner {
public:
    HookRunner(const IConfiguration &configuration, IHookInvoker &invoker);

    /// Calls every subscribed hook, one after another. A failing hook does not stop the others;
    /// only a hook directory that cannot be listed leaves as Common::Error.
    void run(EventType event, const PackageRecord &record);
    /// The same with hooks read before (readHooks), for an operation that must know them early.
    void run(const std::vector<Hook> &hooks, EventType event, const PackageRecord &record);

    /// The hooks of every readable hook file; unreadable and invalid files are logged and skipped.
    std::vector<Hook> readHooks();

private:
    const IConfiguration &m_configuration;
    IHookInvoker &m_invoker;
};

} // namespace Core::PKM
