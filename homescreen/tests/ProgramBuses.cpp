/*
 * Sets up the shared buses and overlay on the first get(). That call must come before Qt's default
 * connections are first used, because they take their addresses from these environment variables.
 */
#include "ProgramBuses.h"

ProgramBuses &ProgramBuses::get()
{
    static ProgramBuses buses;
    return buses;
}

ProgramBuses::ProgramBuses()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(m_session.address()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(m_system.address()));
    m_overlayRefusal = m_overlays.overlay({"/usr/share"});
}

QDBusConnection ProgramBuses::sessionPeer() const
{
    // Qt keeps connections by name, so a repeated call returns the same one.
    return QDBusConnection::connectToBus(QString::fromStdString(session()), QStringLiteral("helpers-session-peer"));
}
