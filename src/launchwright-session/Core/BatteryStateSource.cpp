/*
 * Supplies battery state sources: from an installed factory if there is one, else an object that
 * passes on QBatteryInfo's readings and merges its two change signals into one.
 */
#include "BatteryStateSource.h"

#include <QBatteryInfo>

namespace Core {
namespace {

// Empty until setFactory is called, which create tests before calling it.
BatteryStateSource::Factory &factory()
{
    static BatteryStateSource::Factory installed;
    return installed;
}

class QtBatteryStateSource final : public BatteryStateSource {
public:
    QtBatteryStateSource()
    {
        connect(&m_battery, &QBatteryInfo::levelChanged, this, &BatteryStateSource::changed);
        connect(&m_battery, &QBatteryInfo::chargingStateChanged, this, &BatteryStateSource::changed);
    }

    int level() const override { return m_battery.level(); }
    int chargingState() const override { return m_battery.chargingState(); }

private:
    QBatteryInfo m_battery;
};

} // namespace

BatteryStateSource *BatteryStateSource::create()
{
    if (factory())
        return factory()();
    return new QtBatteryStateSource;
}

void BatteryStateSource::setFactory(Factory installed)
{
    // Affects only sources created from now on; an empty function brings back the QBatteryInfo
    // source.
    factory() = std::move(installed);
}

BatteryStateSource::~BatteryStateSource() = default;

} // namespace Core
