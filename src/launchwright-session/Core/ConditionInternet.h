#pragma once

#include "Condition.h"

namespace Core {

class ConnectionMonitor;

/// Satisfied while the device is online over an accepted kind of connection.
class ConditionInternet : public Condition {
public:
    /// Mask bits: 1 ethernet, 2 wifi, 4 cellular; 0 accepts any connection.
    ConditionInternet(int typeMask, ConditionWatcher *watcher);
    ~ConditionInternet() override;

    /// Whether a connection of that state is accepted by the mask.
    static bool accepts(int typeMask, bool online, int connectionType);

private:
    void evaluate();

    int m_typeMask;
    ConnectionMonitor *m_monitor;
};

} // namespace Core
