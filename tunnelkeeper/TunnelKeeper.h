#pragma once

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>
#include <common/CallerLog.h>
#include <memory>
#include <vector>

class QDBusServiceWatcher;
class SettingsVpnModel;

/// One credentials request of the VPN daemon that waits for the user.
struct PendingRequest {
    QString path;
    /// The fields as the dialog is shown them.
    QVariantMap fields;
    /// The answer to the daemon's call, and its refusal "net.connman.vpn.Agent.Error.Canceled".
    QDBusMessage reply;
    QDBusMessage cancelReply;
};

/// The connection manager's VPN daemon as the agent calls it: "net.connman.vpn.Manager" on "/".
class VpnManagerProxy : public QDBusAbstractInterface {
public:
    VpnManagerProxy(const QDBusConnection &bus, QObject *parent);
};

/// The user session's VPN agent: registers with the VPN daemon whenever it is on the system bus,
/// answers its credential requests from the saved credentials or through the dialog, and saves or
/// forgets what the user answers.
class TunnelKeeper : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static const QString AgentPath;
    static const QString VpnService;

    /// On the system bus, or on the given one.
    explicit TunnelKeeper(QObject *parent = nullptr);
    TunnelKeeper(const QDBusConnection &bus, QObject *parent);
    /// Unregisters from the daemon and from the bus; queued requests go unanswered.
    ~TunnelKeeper() override;

    bool isRegistered() const { return m_manager != nullptr; }

signals:
    void inputRequested(const QString &path, const QVariantMap &details);
    void requestCanceled(const QString &path);
    void errorReported(const QString &path, const QString &message);

public slots:
    void registerTunnelKeeper();
    void unregisterTunnelKeeper();
    void respond(const QString &path, const QVariantMap &response);
    void decline(const QString &path);
    void Release();
    void ReportError(const QDBusObjectPath &path, const QString &message);
    QVariantMap RequestInput(const QDBusObjectPath &path, const QVariantMap &details);
    void Cancel();

private:
    /// Writes the call's line; false, after answering AccessDenied, for a bus call from anyone but
    /// the VPN daemon.
    bool callerAllowed(Common::OwnText call);
    /// Removes the request and tells the dialog of the new head, if any.
    void finish(std::vector<std::unique_ptr<PendingRequest>>::iterator request);
    std::vector<std::unique_ptr<PendingRequest>>::iterator find(const QString &path);
    void announceHead();

    QDBusConnection m_bus;
    SettingsVpnModel *m_settings;
    VpnManagerProxy *m_manager = nullptr;
    std::vector<std::unique_ptr<PendingRequest>> m_requests;
    QDBusServiceWatcher *m_watcher;
};
