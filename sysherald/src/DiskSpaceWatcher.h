#pragma once

#include "IDiskQuota.h"
#include "MajorMinorPair.h"

#include <QHash>
#include <QObject>
#include <memory>

/// Keeps one storage notification on screen while the disk monitor reports low space on a path or
/// the user's quota on the file system of "/" or "/home" is exceeded.
class DiskSpaceWatcher : public QObject {
    Q_OBJECT
public:
    enum State { Undefined = -1, Normal = 0, Warning = 1 };
    Q_ENUM(State)
    enum Cause { None = 0, DiskMonitor = 1, Quota = 2 };
    Q_ENUM(Cause)

    explicit DiskSpaceWatcher(QObject *parent = nullptr, std::shared_ptr<const IDiskQuota> quota = defaultQuota());

    static std::shared_ptr<const IDiskQuota> defaultQuota();

public slots:
    void handleDiskMonitorWarning(const QString &path, int state);
    void handleQuotaWarning(uint quotaType, qulonglong excessId, uint warningType, uint devMajor, uint devMinor,
                            qulonglong causedId);
    void notificationClosed(uint id, uint reason);

private:
    void startCheck();
    void checkQuota(const QString &path);
    void updateWarning(const QString &path, int state, Cause cause);
    void show();
    void close();

    uint m_notificationId = 0;
    QHash<QString, int> m_causes;
    QHash<MajorMinorPair, QString> m_devices;
    std::shared_ptr<const IDiskQuota> m_quota;
};
