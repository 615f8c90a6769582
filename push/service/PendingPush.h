#pragma once

#include "service/Push.h"

#include <QHashFunctions>

namespace Talvor::PushNotifications {

/// A push kept for its application, with the identifier the server gave it.
struct PendingPush {
    QString pushId;
    Push push;

    bool operator==(const PendingPush &other) const = default;
};

inline uint qHash(const PendingPush &pending, uint seed = 0) noexcept
{
    return qHash(pending.push, seed) ^ qHash(pending.pushId, seed);
}

} // namespace Talvor::PushNotifications
