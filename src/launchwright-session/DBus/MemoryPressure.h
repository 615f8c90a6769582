#pragma once

#include "DBus/Context.h"

#include <QSet>

namespace DBus {

/// "ru.zyl.Launchwright.MemoryPressure1": the memory level, and an addressed PropertiesChanged to each
/// subscriber when it changes.
class MemoryPressure : public Context {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.MemoryPressure1")
    Q_PROPERTY(int Level READ level)
public:
    explicit MemoryPressure(QObject *parent = nullptr);

    /// 0 normal, 100 low, 200 critical.
    int level() const;

public slots:
    void Subscribe();

private:
    void onLevelChanged(int level);
    // Keyed by process id: every untracked subscriber shares the empty key.
    QSet<QString> m_subscribers;
};

} // namespace DBus
