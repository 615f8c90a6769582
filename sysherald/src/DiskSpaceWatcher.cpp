/*
 * Gathers low-space causes from two D-Bus signals and a quota check at start, and shows or closes
 * a single notification. Each source ends in updateWarning, which keeps a set of causes per path
 * in m_causes; the notification is wanted as long as that map has an entry. Quota signals name a
 * device rather than a path, so startCheck first fills m_devices, and signals for devices not in
 * it are ignored.
 */
#include "DiskSpaceWatcher.h"

#include "AppName.h"
#include "CategoryCloser.h"
#include "SystemDiskQuota.h"

#include <QDBusConnection>
#include <QDebug>
#include <QMetaEnum>
#include <QTimer>
#include <cerrno>
#include <tuvonotifications-qt5/notification.h>
#include <unistd.h>

namespace {

const QString Category = QStringLiteral("x-vinta.glimmark.diskspace");
const QStringList WatchedPaths{QStringLiteral("/"), QStringLiteral("/home")};

// Warning types of the kernel's quota netlink interface.
constexpr uint BlockHardLimitReached = 4;
constexpr uint BlockSoftLimitLong = 5;
constexpr uint BlockSoftLimitExceeded = 6;
constexpr uint BelowBlockHardLimit = 9;
constexpr uint BelowBlockSoftLimit = 10;
constexpr uint UserQuotaType = 0;

// Falls back to the number, because the state can come off the bus and may match no enumerator.
template <typename Enum>
QByteArray enumeratorName(int value)
{
    const char *name = QMetaEnum::fromType<Enum>().valueToKey(value);
    return name ? QByteArray(name) : QByteArray::number(value);
}

} // namespace

DiskSpaceWatcher::DiskSpaceWatcher(QObject *parent, std::shared_ptr<const IDiskQuota> quota)
    : QObject(parent)
    , m_quota(std::move(quota))
{
    qRegisterMetaType<MajorMinorPair>("MajorMinorPair");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.connect(QStringLiteral("com.halvik.diskmonitor"), QStringLiteral("/com/halvik/diskmonitor/signal"),
                     QStringLiteral("com.halvik.diskmonitor.signal"), QStringLiteral("disk_space_state_ind"), this,
                     SLOT(handleDiskMonitorWarning(QString, int))))
        qWarning() << "Unable to connect to disk space monitor service";
    if (!bus.connect(QStringLiteral("com.system.quota"), QStringLiteral("/"),
                     QStringLiteral("com.system.quota.warning"), QStringLiteral("warning"), this,
                     SLOT(handleQuotaWarning(uint, qulonglong, uint, uint, uint, qulonglong))))
        qWarning() << "Unable to connect to quota nld signal";
    // An earlier run's notification has an id this run does not know, so it is removed by category
    // before the checks decide afresh.
    closeNotificationsOfCategory(Category);
    // Left to the event loop, so the constructor returns before the quota is read.
    QTimer::singleShot(0, this, &DiskSpaceWatcher::startCheck);
}

std::shared_ptr<const IDiskQuota> DiskSpaceWatcher::defaultQuota()
{
    return std::make_shared<SystemDiskQuota>();
}

void DiskSpaceWatcher::startCheck()
{
    for (const QString &path : WatchedPaths) {
        checkQuota(path);
        const std::optional<MajorMinorPair> numbers = m_quota->deviceNumbers(path);
        if (!numbers) {
            qWarning() << "Could not get dev numbers for" << path << "Can not react to quota changes!";
            continue;
        }
        m_devices.insert(*numbers, path);
    }
}

void DiskSpaceWatcher::checkQuota(const QString &path)
{
    IDiskQuota::Usage usage;
    const int error = m_quota->userQuota(path, ::getuid(), usage);
    // ENOSYS means a kernel without quota support and ESRCH that no quota is in force; neither is
    // a failure worth logging.
    if (error == ENOSYS || error == ESRCH)
        return;
    if (error != 0) {
        qWarning() << "Error fetching quota information for" << path;
        return;
    }
    // Bytes become 1 KiB blocks, the unit of the limits: 2,097,152 bytes are 2048 blocks and reach
    // a soft limit of 2048. A limit of 0 means none and is skipped, or any usage would reach it.
    const quint64 usedBlocks = usage.currentSpaceBytes / 1024;
    if ((usage.softBlockLimit != 0 && usedBlocks >= usage.softBlockLimit) ||
        (usage.hardBlockLimit != 0 && usedBlocks >= usage.hardBlockLimit))
        updateWarning(path, Warning, Quota);
}

void DiskSpaceWatcher::handleDiskMonitorWarning(const QString &path, int state)
{
    updateWarning(path, state, DiskMonitor);
}

void DiskSpaceWatcher::handleQuotaWarning(uint quotaType, qulonglong excessId, uint warningType, uint devMajor,
                                          uint devMinor, qulonglong causedId)
{
    Q_UNUSED(causedId)
    const auto device = m_devices.constFind(MajorMinorPair(devMajor, devMinor));
    // The signal can also concern other users, other quota types and other file systems; only this
    // user's own quota on a watched device counts.
    if (device == m_devices.constEnd() || quotaType != UserQuotaType || excessId != ::getuid())
        return;
    switch (warningType) {
    case BlockHardLimitReached:
    case BlockSoftLimitLong:
    case BlockSoftLimitExceeded:
    // Usage below the hard limit can still be over the soft one, so this keeps the warning instead
    // of clearing it.
    case BelowBlockHardLimit:
        updateWarning(*device, Warning, Quota);
        break;
    case BelowBlockSoftLimit:
        updateWarning(*device, Normal, Quota);
        break;
    default:
        break;
    }
}

void DiskSpaceWatcher::notificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    // Dismissed: shown again at the next update that finds a cause.
    if (id == m_notificationId)
        m_notificationId = 0;
}

void DiskSpaceWatcher::updateWarning(const QString &path, int state, Cause cause)
{
    qWarning().noquote() << "Low disk space on path:" << path << "state:" << enumeratorName<State>(state)
                         << "cause:" << enumeratorName<Cause>(cause);
    const auto causes = m_causes.find(path);
    // Causes are bits: with DiskMonitor and Quota both set the value is 3, and clearing Quota
    // leaves 1, so the notification stays. Any state up to Normal, Undefined included, clears the
    // cause.
    if (state > Normal) {
        if (causes == m_causes.end())
            m_causes.insert(path, cause);
        else
            *causes |= cause;
    } else if (causes != m_causes.end() && (*causes & cause)) {
        *causes &= ~cause;
        // An entry without causes must go, because the emptiness of the map decides between close
        // and show.
        if (*causes == None)
            m_causes.erase(causes);
    }
    if (m_causes.isEmpty())
        close();
    else
        show();
}

void DiskSpaceWatcher::show()
{
    // Further paths or causes do not publish again while one is up.
    if (m_notificationId != 0)
        return;
    auto *notification = new Notification(this);
    notification->setAppName(notificationAppName());
    notification->setCategory(Category);
    notification->setUrgency(2);
    notification->setHintValue(QStringLiteral("x-tuvo-user-removable"), false);
    notification->setPreviewSummary(qtTrId("sysherald-notification_summary-low_disk_space_warning"));
    notification->setPreviewBody(qtTrId("sysherald-notification_body-low_disk_space_warning"));
    notification->setAppIcon(QStringLiteral("icon-lock-warning"));
    notification->setRemoteActions({Notification::remoteAction(
        QStringLiteral("default"), QStringLiteral("default"), QStringLiteral("com.vinta.settings"),
        QStringLiteral("/com/vinta/settings/ui"), QStringLiteral("com.vinta.settings.ui"), QStringLiteral("showPage"),
        {QStringLiteral("system_settings/system/storage")})});
    connect(notification, &Notification::closed, this, [this, notification](uint reason) {
        notificationClosed(notification->replacesId(), reason);
        notification->deleteLater();
    });
    notification->publish();
    m_notificationId = notification->replacesId();
}

void DiskSpaceWatcher::close()
{
    if (m_notificationId == 0)
        return;
    Notification closing;
    closing.setReplacesId(m_notificationId);
    closing.close();
    // Reset here without waiting for the closed signal, so the next cause can publish at once.
    m_notificationId = 0;
}
