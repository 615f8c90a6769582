#pragma once

#include <QObject>
#include <memory>

namespace Core {

class MemoryMonitorPrivate;

/// Polls the memory level while the runtime controller tracks a process and announces each change.
class MemoryMonitor : public QObject {
    Q_OBJECT
public:
    /// 0 none, 1 normal, 2 low, 3 critical.
    using MemoryLevel = int;

    static MemoryMonitor *instance();
    ~MemoryMonitor() override;

    MemoryLevel level() const;
    /// The first reading comes one check interval after the start.
    void start();
    /// Keeps the level last read.
    void stop();
    bool isRunning() const;

signals:
    void levelChanged(int level);

private:
    MemoryMonitor();
    std::unique_ptr<MemoryMonitorPrivate> d;
    friend class MemoryMonitorPrivate;
};

} // namespace Core
