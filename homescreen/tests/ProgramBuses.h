#pragma once

#include <support/OverlayMounts.h>
#include <support/PrivateBus.h>

#include <QDBusConnection>
#include <QString>

#include <string>

/// What the helper programs' tests share, made once per test process: a private session and system
/// bus that Qt's default connections reach (Qt keeps the first buses it connects to), and writable
/// overlays on /usr/share for the programs' fixed data folders.
class ProgramBuses {
public:
    static ProgramBuses &get();

    const std::string &session() const { return m_session.address(); }
    const std::string &system() const { return m_system.address(); }
    /// Empty when /usr/share is writable inside this process's mount namespace, else the refusal.
    const std::string &overlayRefusal() const { return m_overlayRefusal; }

    /// A connection of its own to the session bus, as another program has it.
    QDBusConnection sessionPeer() const;

private:
    ProgramBuses();

    TestSupport::PrivateBus m_session{"helpers-session"};
    TestSupport::PrivateBus m_system{"helpers-system"};
    TestSupport::OverlayMounts m_overlays;
    std::string m_overlayRefusal;
};
