#pragma once

#include "Condition.h"

namespace Core {

class BatteryStateSource;

/// Satisfied while the battery's state word shares a bit with the mask.
class ConditionBattery : public Condition {
public:
    /// Bits 0-9: the charge level in steps of ten percent; bit 10: charging.
    static constexpr int ChargingBit = 0x400;
    static constexpr int NotLowMask = 0x7FC;

    ConditionBattery(int mask, ConditionWatcher *watcher);
    ~ConditionBattery() override;

    static int stateWord(int level, int chargingState);

private:
    void evaluate();

    int m_mask;
    BatteryStateSource *m_battery;
};

} // namespace Core
