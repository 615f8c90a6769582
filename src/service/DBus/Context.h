#pragma once

#include "Core/ClientInfo.h"

#include <QDBusContext>
#include <QObject>

class QDBusConnection;
class QDBusMessage;

namespace Core {
class Error;
}

namespace DBus {

/// The base of every object the runtime manager exports: who is calling, and error replies.
class Context : public QObject, public QDBusContext {
    Q_OBJECT
public:
    explicit Context(QObject *parent = nullptr);
    ~Context() override;

    /// The caller of the D-Bus call being served; privileged and untracked outside a D-Bus call.
    Core::ClientInfo clientInfo() const;
    /// A caller's text as the per-call debug lines show it: quoted, escaped and cut (Caller::shownText).
    static QString traced(const QString &text);
    /// Writes a warning that the call being served caused, rate-limited by the caller's user: text of
    /// the caller's in it goes through Caller::shownText.
    void warnAboutCaller(const QString &line) const;
    /// Answers the call being served with the error's D-Bus name and text.
    void sendError(const Core::Error &error) const;
    /// Answers a call kept for a delayed reply.
    static void sendDelayedError(const QDBusConnection &connection, const QDBusMessage &message,
                                 const Core::Error &error);
};

} // namespace DBus
