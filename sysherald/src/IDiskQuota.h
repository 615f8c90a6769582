#pragma once

#include "MajorMinorPair.h"

#include <QString>
#include <optional>

/// What the kernel tells of a file system's block device: its numbers and a user's disk quota on it.
class IDiskQuota {
public:
    /// A user's block usage and limits; the limits in 1 KiB blocks, 0 for none.
    struct Usage {
        quint64 currentSpaceBytes = 0;
        quint64 softBlockLimit = 0;
        quint64 hardBlockLimit = 0;
    };

    virtual ~IDiskQuota() = default;

    /// The user quota of `userId` on the block device that holds `path`: 0 and `usage` filled, or the
    /// errno of the failure.
    virtual int userQuota(const QString &path, uint userId, Usage &usage) const = 0;
    /// The numbers of the block device that holds `path`; none when they cannot be had.
    virtual std::optional<MajorMinorPair> deviceNumbers(const QString &path) const = 0;
};
