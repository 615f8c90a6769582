/*
 * Rebuilds a word of state bits whenever the battery source reports a change and tests it against
 * the mask. With NotLowMask, level 15 sets only bit 1 and fails, while level 20 or charging
 * passes.
 */
#include "ConditionBattery.h"

#include "BatteryStateSource.h"

namespace Core {
namespace {

// QBatteryInfo::Charging and QBatteryInfo::IdleChargingState.
constexpr int Charging = 1;
constexpr int IdleCharging = 2;

} // namespace

ConditionBattery::ConditionBattery(int mask, ConditionWatcher *watcher)
    : Condition(QStringLiteral("battery"), watcher)
    , m_mask(mask)
    , m_battery(BatteryStateSource::create())
{
    m_battery->setParent(this);
    connect(m_battery, &BatteryStateSource::changed, this, &ConditionBattery::evaluate);
    // Sets the flag from the present state, without waiting for a first change.
    evaluate();
}

ConditionBattery::~ConditionBattery() = default;

// Level 57 sets bit 5, giving 0x20, or 0x420 while charging. Level 100 would be step 10, the
// charging bit's place, so it is folded into bit 9.
int ConditionBattery::stateWord(int level, int chargingState)
{
    int word = 0;
    const int step = level / 10;
    if (step >= 0 && step <= 10)
        word |= 1 << qMin(step, 9);
    if (chargingState == Charging || chargingState == IdleCharging)
        word |= ChargingBit;
    return word;
}

void ConditionBattery::evaluate()
{
    setSatisfied(stateWord(m_battery->level(), m_battery->chargingState()) & m_mask);
}

} // namespace Core
