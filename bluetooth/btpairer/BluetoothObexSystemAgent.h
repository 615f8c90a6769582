#pragma once

#include <BluezQt/ObexAgent>
#include <BluezQt/Request>
#include <BluezQt/Types>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <functional>

namespace BluezQt {
class ObexManager;
class PendingCall;
} // namespace BluezQt

class ObexAgentDaemonAdaptor;

/// The session's OBEX agent: screens each incoming push, hands it to the transfer user interface
/// ("com.vinta.obex") with an auto-accept hint and keeps the daemon's request open until that
/// interface answers through replyToObexAgentRequest. Tracks one transfer at a time.
class BluetoothObexSystemAgent : public BluezQt::ObexAgent {
    Q_OBJECT

public:
    /// The time source of the auto-accept window, in UTC.
    using Clock = std::function<QDateTime()>;

    static constexpr const char *AgentPath = "/com/vinta/obexservice/agent";
    static constexpr const char *UiService = "com.vinta.obex";
    /// A device that ended an accepted transfer fewer seconds ago than this is offered auto-accept.
    static constexpr qint64 AutoAcceptWindowSecs = 10000;

    explicit BluetoothObexSystemAgent(QObject *parent = nullptr);
    BluetoothObexSystemAgent(Clock clock, QObject *parent);
    ~BluetoothObexSystemAgent() override;

    QDBusObjectPath objectPath() const override;
    void authorizePush(BluezQt::ObexTransferPtr transfer, BluezQt::ObexSessionPtr session,
                       const BluezQt::Request<QString> &request) override;
    void cancel() override;
    void release() override;

    Q_INVOKABLE void replyToObexAgentRequest(const QString &transferPath, bool acceptFile);
    Q_INVOKABLE void cancelTransfer(const QString &transferPath);

private:
    struct PendingObexTransfer {
        BluezQt::ObexTransferPtr transfer;
        QDBusObjectPath sessionPath;
        BluezQt::Request<QString> request;
        bool accepted = false;
    };

    void operationalChanged(bool operational);
    void startServiceFinished(BluezQt::PendingCall *call);
    void deviceAdded(const BluezQt::DevicePtr &device);
    bool autoAcceptHint(const BluezQt::DevicePtr &device) const;
    void transferEnded(const QString &path, int status);
    PendingObexTransfer *find(const QString &transferPath) const;
    void disconnectDeviceOf(const BluezQt::ObexSessionPtr &session, const char *reason, const QString &transferPath);
    void callUi(const QString &method, const QVariantList &arguments);

    Clock m_clock;
    BluezQt::ManagerPtr m_manager;
    BluezQt::ObexManager *m_obexManager;
    ObexAgentDaemonAdaptor *m_daemonAdaptor;
    QList<PendingObexTransfer *> m_pendingTransfers;
    QHash<QString, QDateTime> m_lastTransferTimes;
};
