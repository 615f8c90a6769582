/*
 * Finds the block device behind a path's filesystem and asks the kernel for a user's quota on it
 * or for its device numbers.
 */
#include "SystemDiskQuota.h"

#include <QStorageInfo>
#include <cerrno>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

int SystemDiskQuota::userQuota(const QString &path, uint userId, Usage &usage) const
{
    const QByteArray device = QStorageInfo(path).device();
    dqblk record{};
    // On failure the errno goes back and `usage` stays untouched.
    if (::quotactl(QCMD(Q_GETQUOTA, USRQUOTA), device.constData(), int(userId), reinterpret_cast<caddr_t>(&record)) !=
        0)
        return errno;
    // Space is in bytes, the limits in 1 KiB blocks.
    usage.currentSpaceBytes = record.dqb_curspace;
    usage.softBlockLimit = record.dqb_bsoftlimit;
    usage.hardBlockLimit = record.dqb_bhardlimit;
    return 0;
}

std::optional<MajorMinorPair> SystemDiskQuota::deviceNumbers(const QString &path) const
{
    const QByteArray device = QStorageInfo(path).device();
    struct stat status {};
    if (device.isEmpty() || ::stat(device.constData(), &status) != 0)
        return std::nullopt;
    // `st_rdev` numbers the device node itself.
    return MajorMinorPair(major(status.st_rdev), minor(status.st_rdev));
}
