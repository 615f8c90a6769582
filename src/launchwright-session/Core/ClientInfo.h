#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <sys/types.h>

namespace Core {

/// Who made a request: the front fills it per D-Bus call; calls from inside the manager are privileged.
struct ClientInfo {
    ClientInfo() = default;
    ClientInfo(bool privileged, QString processId, std::optional<uid_t> user = std::nullopt)
        : privileged(privileged)
        , processId(std::move(processId))
        , user(user)
    {
    }

    /// May act on applications other than its own.
    bool privileged = true;
    /// Instance or task id of the calling process; empty when the manager did not start it.
    QString processId;
    /// The caller's user as its bus tells it, for the lines its calls cause; none inside the manager.
    std::optional<uid_t> user;
};

} // namespace Core
