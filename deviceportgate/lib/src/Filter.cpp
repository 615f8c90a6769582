/*
 * Accepts or rejects devices by comparing their raw properties with stored values. The add methods
 * fill a map from criterion to accepted strings, and match turns a criterion into a property name
 * through the translator and looks it up in the device. No device is held, so a changed filter
 * affects only later calls to match.
 */
#include "Filter.h"

#include "BaseDevice.h"
#include "FilterPrivate.h"

namespace Talvor::Devices {

FilterPrivate::FilterPrivate(Filter *q)
    : q_ptr(q)
    , translator({
          {Filter::DeviceType, QStringLiteral("DeviceType")},
          {Filter::DeviceClass, QStringLiteral("DeviceClass")},
          {Filter::VendorId, QStringLiteral("VendorID")},
          {Filter::ProductId, QStringLiteral("ProductID")},
          {Filter::Serial, QStringLiteral("Serial")},
          {Filter::Manufacturer, QStringLiteral("Manufacturer")},
          {Filter::Product, QStringLiteral("Product")},
          {Filter::ProductVersion, QStringLiteral("ProductVersion")},
          {Filter::SysPath, QStringLiteral("SysPath")},
      })
{
}

Filter::Filter()
    : d_ptr(new FilterPrivate(this))
{
}

Filter::~Filter()
{
    delete d_ptr;
}

void Filter::add(const Criterion &criterion)
{
    Q_D(Filter);
    // An empty list still creates the criterion, which then accepts nothing.
    d->criteria[criterion.first].append(criterion.second);
}

void Filter::add(const QList<Criterion> &criteria)
{
    for (const Criterion &criterion : criteria)
        add(criterion);
}

Filter &Filter::operator<<(const Criterion &criterion)
{
    add(criterion);
    return *this;
}

void Filter::clear()
{
    Q_D(Filter);
    d->criteria.clear();
}

bool Filter::match(BaseDevice *device)
{
    Q_D(Filter);
    // Without this case the loop would find no hit and a fresh filter would reject every device.
    if (d->criteria.isEmpty())
        return true;
    const QVariantMap properties = device->rawProperties();
    for (auto criterion = d->criteria.cbegin(); criterion != d->criteria.cend(); ++criterion) {
        const auto value = properties.constFind(d->translator.value(criterion.key()));
        // One hit is enough, since criteria are joined by OR. A property the device lacks neither
        // accepts nor rejects it.
        if (value != properties.cend() && criterion.value().contains(value->toString()))
            return true;
    }
    return false;
}

} // namespace Talvor::Devices
