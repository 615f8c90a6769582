#pragma once

#include "IDiskQuota.h"

/// The running system's block devices, found with QStorageInfo, and quotas, asked with quotactl.
class SystemDiskQuota final : public IDiskQuota {
public:
    int userQuota(const QString &path, uint userId, Usage &usage) const override;
    std::optional<MajorMinorPair> deviceNumbers(const QString &path) const override;
};
