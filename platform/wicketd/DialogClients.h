#pragma once

#include "standin/Behaviour.h"

#include <QDBusMessage>
#include <QMap>
#include <QString>

namespace Platform::Wicketd {

/// The authentication dialogs that registered with the daemon over its socket: where each one's
/// client object lies and on which peer connection, so that a test can have the daemon send it
/// the next step.
class DialogClients {
public:
    /// Whether the member is one of the dialog protocol's calls to the daemon.
    static bool serves(const QString &member);

    /// Answers a dialog call that arrived on the named peer connection. "SetRegistered" answers
    /// true unless scripted, and a registration it accepts replaces any earlier one at that path.
    QDBusMessage answer(const QDBusMessage &message, const StandIn::Behaviour &behaviour,
                        const QString &connectionName);

    /// Sends the control call's step list (path, av) to the dialog registered at the path, as a
    /// "NextMethod" call that expects no reply; the answer to the control call.
    QDBusMessage sendNextMethod(const QDBusMessage &control) const;

    /// Forgets every registration, as the peer connections that made them are gone.
    void clear();

private:
    QMap<QString, QString> m_connections;
};

} // namespace Platform::Wicketd
