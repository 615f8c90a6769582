#pragma once

#include "controller/Hook.h"
#include "database/PackageRecord.h"

namespace Core::PKM {

/// Makes one call of one hook.
class IHookInvoker {
public:
    virtual ~IHookInvoker() = default;

    virtual void invoke(const Hook &hook, EventType event, const PackageRecord &record) = 0;
};

} // namespace Core::PKM
