#pragma once

// For the stand-ins written with QtDBus that listen for peers (header only, as VirtualObject.h).

#include <QDBusServer>
#include <QFile>
#include <QString>
#include <memory>

namespace Platform::StandIn {

/// Stops a peer server for good: its socket file goes at once and it hands out no more connections,
/// but the server object itself is kept until the process ends, which closes the socket. Qt 5.15's
/// ~QDBusServer has the D-Bus thread delete the server's private part while it still holds that
/// part's lock: the deletion can free the lock under the thread that unlocks it, after which the
/// D-Bus thread waits for ever ("QWaitCondition: mutex destroy failure"), every bus call of the
/// program hangs and the program never exits.
inline void retirePeerServer(std::unique_ptr<QDBusServer> &server, const QString &socketPath)
{
    if (!server)
        return;
    QObject::disconnect(server.get(), nullptr, nullptr, nullptr);
    if (!socketPath.isEmpty())
        QFile::remove(socketPath);
    [[maybe_unused]] QDBusServer *kept = server.release();
}

} // namespace Platform::StandIn
