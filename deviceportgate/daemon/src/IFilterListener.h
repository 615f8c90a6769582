#pragma once

namespace DevicePortgate {

/// Told when an allow-list changed its rules or its Enabled flag.
class IFilterListener {
public:
    virtual ~IFilterListener() = default;
    virtual void onFilterChanged() = 0;
};

} // namespace DevicePortgate
