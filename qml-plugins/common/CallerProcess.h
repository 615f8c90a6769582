#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

class QDBusContext;

/// The process behind a D-Bus call as the caller seam knows it: the process id the bus daemon gives
/// (0 when it gives none), the user it gives (none when it gives none; whose the lines the call
/// causes are) and the names of its effective user and group. The names stay empty when
/// the seam refuses the facts: the process is gone, or its id names another process now, or it runs
/// as another user than the bus knows the caller as.
struct CallerProcess {
    uint pid = 0;
    std::optional<uid_t> uid;
    QString user;
    QString group;

    static CallerProcess of(const QDBusContext &call);
};
