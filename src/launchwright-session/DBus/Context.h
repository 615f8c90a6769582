#pragma once

#include "Core/ClientInfo.h"

#include <QDBusContext>
#include <QObject>
#include <common/CallerLog.h>
#include <initializer_list>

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
    /// Writes a line that a call of `client` caused, of the type, through the process's one limiter
    /// of caller lines, counted against the caller's user (Caller::logAboutCaller): the format's "%1"
    /// to "%9" stand for the caller's texts, each shown escaped and cut.
    static void logAboutCaller(const Core::ClientInfo &client, QtMsgType type, Common::OwnText format,
                               std::initializer_list<QString> callerTexts = {});
    /// The caller as the lines about its calls name it: "uid 1000", followed by the id of the
    /// process when the manager started it ("uid 1000, org.app.instance_2"); "an unknown user" when
    /// its bus does not tell.
    static QString callerName(const Core::ClientInfo &client);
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
