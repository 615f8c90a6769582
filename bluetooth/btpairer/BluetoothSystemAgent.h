#pragma once

#include <BluezQt/Agent>
#include <BluezQt/Types>
#include <QDBusPendingCall>
#include <QHash>
#include <QStringList>

class BluetoothRequest;
class BluetoothRequestProxy;
class ComVintaBluetoothInterface;

namespace BluezQt {
class PendingCall;
}

/// The session's Bluetooth pairing agent: the daemon's pairing and authorisation requests go to the
/// Bluetooth user interface ("com.vinta.Bluetooth") with a request id, and its answer through
/// replyToAgentRequest completes them. It also starts and cancels pairings for other programs.
class BluetoothSystemAgent : public BluezQt::Agent {
    Q_OBJECT

public:
    /// What the user interface is asked to do.
    enum Action {
        Compare = 0,
        EnterPasskey = 1,
        EnterPin = 2,
        DisplayPasskey = 3,
        DisplayPin = 4,
        Authorize = 5,
        AuthorizeServiceConnection = 6,
    };
    Q_ENUM(Action)

    /// How long an accepted pairing waits for the daemon's outcome, for a device already paired and
    /// for one not yet paired.
    struct ConfirmationTimeouts {
        int pairedMs = 10000;
        int unpairedMs = 60000;
    };

    static constexpr const char *AgentPath = "/com/vinta/bluetooth_system_agent";
    static constexpr const char *UiService = "com.vinta.Bluetooth";

    explicit BluetoothSystemAgent(QObject *parent = nullptr);
    BluetoothSystemAgent(ConfirmationTimeouts timeouts, QObject *parent);
    ~BluetoothSystemAgent() override;

    QDBusObjectPath objectPath() const override;
    Capability capability() const override;

    void requestPinCode(BluezQt::DevicePtr device, const BluezQt::Request<QString> &request) override;
    void displayPinCode(BluezQt::DevicePtr device, const QString &pinCode) override;
    void requestPasskey(BluezQt::DevicePtr device, const BluezQt::Request<quint32> &request) override;
    void displayPasskey(BluezQt::DevicePtr device, const QString &passkey, const QString &entered) override;
    void requestConfirmation(BluezQt::DevicePtr device, const QString &passkey,
                             const BluezQt::Request<> &request) override;
    void requestAuthorization(BluezQt::DevicePtr device, const BluezQt::Request<> &request) override;
    void authorizeService(BluezQt::DevicePtr device, const QString &uuid, const BluezQt::Request<> &request) override;
    void cancel() override;
    void release() override;

    /// Whether a request was pending under the id; when none was, nothing is done or logged.
    Q_INVOKABLE bool replyToAgentRequest(int requestId, int error, const QString &passkey);
    /// `caller`: the bus name of the program that asks, whose warnings are limited together.
    Q_INVOKABLE void pairWithDevice(const QString &deviceAddress, const QString &caller = QString());
    Q_INVOKABLE void cancelPairWithDevice(const QString &deviceAddress, const QString &caller = QString());

    /// The end of a pairing as a confirmation watcher saw it.
    void pairingResult(const QString &address, bool success);

private:
    QDBusPendingCall callAgentManager(const QString &method, const QVariantList &arguments);
    void registerWith(const BluezQt::AdapterPtr &adapter);
    void deviceChanged(const BluezQt::DevicePtr &device);
    void bluezUnregistered();
    void pairingAction(Action action, const QString &passkey, const QString &address, BluetoothRequest *request);
    void serviceAuthorization(const QString &uuid, const QString &address, BluetoothRequest *request);
    BluetoothRequest *makeRequest(BluetoothRequestProxy *proxy, int kind, const BluezQt::DevicePtr &device);
    int storeRequest(BluetoothRequest *request);
    void pairingCallFinished(BluezQt::PendingCall *call);
    void finish(int error);

    BluezQt::ManagerPtr m_manager;
    ConfirmationTimeouts m_timeouts;
    ComVintaBluetoothInterface *m_ui;
    QHash<int, BluetoothRequest *> m_pendingRequests;
    QHash<QString, bool> m_serviceAuthorizations;
    QStringList m_initiatedPairings;
    QStringList m_registeredAdapters;
    bool m_registering = false;
};
