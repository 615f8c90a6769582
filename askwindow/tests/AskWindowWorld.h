#pragma once

#include "AskWindowManager.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <memory>
#include <support/DconfSession.h>
#include <support/Process.h>

/// The prompt service on a private session bus with dconf, and a front end that queues every
/// prompt it is told of.
class AskWindowWorld {
public:
    static TestSupport::DconfSession &session();

    /// A client connection of its own: its unique name is the owner of the prompts it asks for.
    static QDBusConnection client(const QString &name);
    static QDBusPendingCall call(const QDBusConnection &connection, const QString &path, const QString &interface,
                                 const QString &method, const QVariantList &arguments = {});
    /// Waits for the call's answer while the service runs.
    static bool answered(QDBusPendingCall &call);
    /// Runs a command while the service runs (as another user, say) and gives its result.
    static TestSupport::ProcessResult runServing(const std::vector<std::string> &argv);
    /// Returns once the service has handled every call the connection sent before.
    static void flush(const QDBusConnection &connection);
    static bool pathExists(const QString &path);
};

/// Queues each prompt the manager makes, remembering ids and configurations.
class FrontEnd : public QObject {
    Q_OBJECT

public:
    explicit FrontEnd(AskWindowManager &manager, bool queueEach = true);

    QList<quint64> ids;
    QList<QVariantMap> configs;
    QList<QVariantMap> shown;
    int hidden = 0;

private:
    void made(const QVariant &id, const QVariantMap &config);

    AskWindowManager &m_manager;
    bool m_queueEach;
};
