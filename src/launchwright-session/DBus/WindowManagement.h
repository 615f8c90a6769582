#pragma once

#include "DBus/Context.h"

namespace DBus {

/// "ru.zyl.Launchwright.WindowManagement1": the compositor reports an instance's windows and learns
/// the state derived from them.
class WindowManagement : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.WindowManagement1")
public:
    explicit WindowManagement(QObject *parent = nullptr);

public slots:
    /// The instance's state after the report; only privileged callers (the compositor) may report.
    uint UpdateWindowStatus(const QString &appId, int activeWindowCount, int inactiveWindowCount,
                            int hiddenWindowCount);
};

} // namespace DBus
