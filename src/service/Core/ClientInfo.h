#pragma once

#include <QString>

namespace Core {

/// Who made a request: the front fills it per D-Bus call; calls from inside the manager are privileged.
struct ClientInfo {
    /// May act on applications other than its own.
    bool privileged = true;
    /// Instance or task id of the calling process; empty when the manager did not start it.
    QString processId;
};

} // namespace Core
