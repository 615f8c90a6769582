#pragma once

#include "deviceportgate-global.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace Talvor::Devices {

class BaseDevice;
class FilterPrivate;

/// Selects devices by their properties: a device passes when any criterion that it has a property
/// for lists its value; a filter without criteria passes every device.
class DEVICEPORTGATE_EXPORT Filter {
public:
    enum Criteria {
        DeviceType = 0,
        DeviceClass = 1,
        VendorId = 2,
        ProductId = 3,
        Serial = 4,
        Manufacturer = 5,
        Product = 6,
        ProductVersion = 7,
        SysPath = 8,
    };
    using Criterion = QPair<Criteria, QStringList>;

    Filter();
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    /// Adds the values to the criterion's accepted ones (an empty list still creates the criterion).
    void add(const Criterion &criterion);
    void add(const QList<Criterion> &criteria);
    Filter &operator<<(const Criterion &criterion);
    void clear();
    bool match(BaseDevice *device);

private:
    FilterPrivate *d_ptr;
    Q_DECLARE_PRIVATE(Filter)
};

} // namespace Talvor::Devices
