/*
 * Answers BlueZ's pairing and service authorization callbacks by way of the Bluetooth user
 * interface. A callback that needs an answer is wrapped in a BluetoothRequest and stored under an
 * id, with which replyToAgentRequest() later finds and completes it. An accepted pairing is then
 * watched until its outcome is known, while the answer for a service is remembered by device
 * address until the device disconnects or BlueZ goes away. Pairings started from this side are
 * tracked in m_initiatedPairings so that their end is reported. Registration with the daemon
 * follows from an adapter becoming usable.
 */
#include "BluetoothSystemAgent.h"

#include "BluetoothNameInitializer.h"
#include "BluetoothPairingConfirmationWatcher.h"
#include "BluetoothRequest.h"
#include "BluetoothRequestProxy.h"
#include "BusCaller.h"
#include "SharedBluezManager.h"
#include "bluetoothuiproxy.h"

#include <BluezQt/Adapter>
#include <BluezQt/Device>
#include <BluezQt/Manager>
#include <BluezQt/PendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>
#include <QTimer>

namespace {

const QString UiPath = QStringLiteral("/agent_ui");

int currentRequestId()
{
    return static_cast<int>(QDateTime::currentDateTimeUtc().toSecsSinceEpoch());
}

QString deviceName(const BluezQt::DevicePtr &device)
{
    return device ? device->name() : QString();
}

// The daemon may name a device that the manager does not know (yet): such a request finds no
// device for its empty address and is turned down.
QString addressOf(const BluezQt::DevicePtr &device)
{
    return device ? device->address() : QString();
}

} // namespace

BluetoothSystemAgent::BluetoothSystemAgent(QObject *parent)
    : BluetoothSystemAgent(ConfirmationTimeouts{}, parent)
{
}

BluetoothSystemAgent::BluetoothSystemAgent(ConfirmationTimeouts timeouts, QObject *parent)
    : BluezQt::Agent(parent)
    , m_manager(sharedBluezManager())
    , m_timeouts(timeouts)
    , m_ui(new ComVintaBluetoothInterface(QString::fromLatin1(UiService), UiPath, QDBusConnection::sessionBus(), this))
{
    // Not held in a member, since it deletes itself when it is done; the parent frees it
    // otherwise.
    new BluetoothNameInitializer(m_manager, this);
    connect(m_manager.data(), &BluezQt::Manager::usableAdapterChanged, this, &BluetoothSystemAgent::registerWith);
    connect(m_manager.data(), &BluezQt::Manager::deviceChanged, this, &BluetoothSystemAgent::deviceChanged);
    // BlueZ lives on the system bus, unlike the user interface. Only its going is watched here:
    // its return is noticed through the usable adapter, which leads to registerWith().
    auto *watcher = new QDBusServiceWatcher(QStringLiteral("org.bluez"), QDBusConnection::systemBus(),
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluetoothSystemAgent::bluezUnregistered);
}

BluetoothSystemAgent::~BluetoothSystemAgent()
{
    qDebug() << "Destroyed Bluetooth system agent";
}

QDBusObjectPath BluetoothSystemAgent::objectPath() const
{
    return QDBusObjectPath(QString::fromLatin1(AgentPath));
}

BluezQt::Agent::Capability BluetoothSystemAgent::capability() const
{
    // KeyboardDisplay: BlueZ's capability, which this BluezQt's enumeration does not name (and
    // registerWith() registers by its name).
    return static_cast<Capability>(4);
}

// The arguments have to carry the exact D-Bus types the daemon expects, which is why callers pass
// the agent's path as a QDBusObjectPath and not as a string.
QDBusPendingCall BluetoothSystemAgent::callAgentManager(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/org/bluez"),
                                                          QStringLiteral("org.bluez.AgentManager1"), method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().asyncCall(message);
}

void BluetoothSystemAgent::registerWith(const BluezQt::AdapterPtr &adapter)
{
    // An adapter that becomes usable again while a registration is under way needs no second one.
    if (!adapter || m_registering || m_registeredAdapters.contains(adapter->ubi()))
        return;
    m_registering = true;
    // This BluezQt cannot register the KeyboardDisplay capability, so the agent registers itself.
    // BluezQt's own registration still exports the agent object with its Agent1 adaptor; it
    // follows on the same connection, so the daemon refuses it as a duplicate.
    auto *registration = new QDBusPendingCallWatcher(
        callAgentManager(QStringLiteral("RegisterAgent"),
                         {QVariant::fromValue(objectPath()), QStringLiteral("KeyboardDisplay")}),
        this);
    // The object is exported once: when it is already on the bus, as when a second adapter becomes
    // usable, BluezQt's registration is skipped.
    if (QDBusConnection::systemBus().objectRegisteredAt(objectPath().path()) != this)
        m_manager->registerAgent(this);
    connect(registration, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *registered) {
        registered->deleteLater();
        // Cleared on failure too, so that the next change of the usable adapter can try again.
        m_registering = false;
        if (registered->isError()) {
            qWarning() << "registerAgent() call failed:" << registered->error().message();
            return;
        }
        qDebug() << "Registered Bluetooth agent:" << objectPath().path();
        // Read again because the adapter may have changed or gone while the call was under way.
        // Without one nothing is recorded, and the next usable adapter starts a new registration.
        const BluezQt::AdapterPtr usable = m_manager->usableAdapter();
        if (!usable)
            return;
        m_registeredAdapters.append(usable->ubi());
        // Asked for only after the registration succeeded, as BlueZ makes only a registered agent
        // the default one.
        auto *request = new QDBusPendingCallWatcher(
            callAgentManager(QStringLiteral("RequestDefaultAgent"), {QVariant::fromValue(objectPath())}), this);
        connect(request, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *requested) {
            requested->deleteLater();
            if (requested->isError())
                qWarning() << "requestDefaultAgent() call failed:" << requested->error().message();
            else
                qDebug() << "Bluetooth agent now set as default:" << objectPath().path();
        });
    });
}

void BluetoothSystemAgent::deviceChanged(const BluezQt::DevicePtr &device)
{
    // Runs on any change of a device, but matters only when it is not connected: remembered
    // service answers last for one connection, and after a reconnection the user is asked again.
    if (!device->isConnected())
        m_serviceAuthorizations.remove(device->address());
}

void BluetoothSystemAgent::bluezUnregistered()
{
    qDebug() << "BlueZ service was unregistered";
    // A restarted daemon no longer knows the agent. Were the adapters kept here, registerWith()
    // would take them as done and skip the new registration.
    m_registeredAdapters.clear();
    m_serviceAuthorizations.clear();
}

BluetoothRequest *BluetoothSystemAgent::makeRequest(BluetoothRequestProxy *proxy, int kind,
                                                    const BluezQt::DevicePtr &device)
{
    // The request takes over the proxy, and the agent as parent frees requests that are still open
    // when it is destroyed.
    return new BluetoothRequest(proxy, kind, addressOf(device), this);
}

void BluetoothSystemAgent::requestPinCode(BluezQt::DevicePtr device, const BluezQt::Request<QString> &request)
{
    qDebug() << "BlueZ agent: RequestPinCode()" << addressOf(device) << deviceName(device);
    pairingAction(EnterPin, QString(), addressOf(device),
                  makeRequest(new BluetoothRequestProxyImpl<QString>(request), BluetoothRequest::Pairing, device));
}

void BluetoothSystemAgent::displayPinCode(BluezQt::DevicePtr device, const QString &pinCode)
{
    qDebug() << "BlueZ agent: DisplayPinCode()" << addressOf(device) << deviceName(device) << pinCode;
    // Displaying a code needs no answer, so there is no request, and pairingAction() sends the id
    // -1.
    pairingAction(DisplayPin, pinCode, addressOf(device), nullptr);
}

void BluetoothSystemAgent::requestPasskey(BluezQt::DevicePtr device, const BluezQt::Request<quint32> &request)
{
    qDebug() << "BlueZ agent: RequestPasskey()" << addressOf(device) << deviceName(device);
    // The interface answers with text, which the proxy converts to a number: "012345" reaches the
    // daemon as 12345.
    pairingAction(EnterPasskey, QString(), addressOf(device),
                  makeRequest(new BluetoothRequestProxyImpl<quint32>(request), BluetoothRequest::Pairing, device));
}

void BluetoothSystemAgent::displayPasskey(BluezQt::DevicePtr device, const QString &passkey, const QString &entered)
{
    qDebug() << "BlueZ agent: DisplayPasskey()" << addressOf(device) << deviceName(device) << passkey << entered;
    // What has been entered so far goes only to the log; the interface is given the passkey alone.
    pairingAction(DisplayPasskey, passkey, addressOf(device), nullptr);
}

void BluetoothSystemAgent::requestConfirmation(BluezQt::DevicePtr device, const QString &passkey,
                                               const BluezQt::Request<> &request)
{
    qDebug() << "BlueZ agent: RequestConfirmation()" << addressOf(device) << deviceName(device) << passkey;
    // The answer is a plain yes or no: the void proxy ignores any passkey text that comes with the
    // reply.
    pairingAction(Compare, passkey, addressOf(device),
                  makeRequest(new BluetoothRequestProxyImpl<void>(request), BluetoothRequest::Pairing, device));
}

void BluetoothSystemAgent::requestAuthorization(BluezQt::DevicePtr device, const BluezQt::Request<> &request)
{
    qDebug() << "BlueZ agent: RequestAuthorization()" << addressOf(device) << deviceName(device);
    pairingAction(Authorize, QString(), addressOf(device),
                  makeRequest(new BluetoothRequestProxyImpl<void>(request), BluetoothRequest::Pairing, device));
}

void BluetoothSystemAgent::authorizeService(BluezQt::DevicePtr device, const QString &uuid,
                                            const BluezQt::Request<> &request)
{
    qDebug() << "BlueZ agent: AuthorizeService()" << addressOf(device) << deviceName(device) << uuid;
    // This kind makes replyToAgentRequest() remember the answer for the address instead of
    // starting a watcher for the pairing's outcome.
    serviceAuthorization(
        uuid, addressOf(device),
        makeRequest(new BluetoothRequestProxyImpl<void>(request), BluetoothRequest::ServiceAuthorization, device));
}

int BluetoothSystemAgent::storeRequest(BluetoothRequest *request)
{
    const int id = currentRequestId();
    // Ids are whole seconds: a second request within the same second takes the id over. The first
    // one could never be answered any more, so it is turned down now rather than left to the
    // daemon's time-out.
    if (BluetoothRequest *replaced = m_pendingRequests.value(id)) {
        qWarning() << "Bluetooth request" << id << "replaced by a newer one, rejecting it";
        replaced->reject();
        replaced->deleteLater();
    }
    m_pendingRequests.insert(id, request);
    return id;
}

void BluetoothSystemAgent::pairingAction(Action action, const QString &passkey, const QString &address,
                                         BluetoothRequest *request)
{
    const BluezQt::DevicePtr device = m_manager->deviceForAddress(address);
    if (!device) {
        qWarning() << "Cannot find device for address" << address;
        // The request is turned down before it is stored, so the daemon gets its answer at once
        // and no id is left pending. The display callbacks pass no request and have nothing to
        // reject.
        if (request) {
            request->reject();
            request->deleteLater();
        }
        return;
    }
    // The id -1 tells the interface that there is nothing to answer.
    const int id = request ? storeRequest(request) : -1;
    m_ui->agentPairingAction(address, device->name(), action, passkey, id);
}

void BluetoothSystemAgent::serviceAuthorization(const QString &uuid, const QString &address, BluetoothRequest *request)
{
    if (!request) {
        qWarning() << "Error: no request provided for service authorization request";
        return;
    }
    // Stored even when the answer is already known, because replyToAgentRequest() finds the
    // request by its id and also disposes of it.
    const int id = storeRequest(request);
    const auto remembered = m_serviceAuthorizations.constFind(address);
    // A remembered answer settles the request without asking the user: true becomes NoError, which
    // accepts, and false becomes AuthenticationRejected, which rejects.
    if (remembered != m_serviceAuthorizations.constEnd()) {
        replyToAgentRequest(
            id, *remembered ? BluezQt::PendingCall::NoError : BluezQt::PendingCall::AuthenticationRejected, QString());
        return;
    }
    m_ui->agentServiceAuthorizationAction(address, deviceName(m_manager->deviceForAddress(address)), uuid, id);
}

// Turns the error code into one of three answers: NoError accepts, Canceled and
// AuthenticationCanceled cancel, and every other value rejects. For a service, accepting and
// rejecting are remembered for the device's address, while canceling is not, so the next request
// may ask the user again.
bool BluetoothSystemAgent::replyToAgentRequest(int requestId, int error, const QString &passkey)
{
    // The caller of an id that is not pending is told so, and the line is its.
    BluetoothRequest *request = m_pendingRequests.value(requestId);
    if (!request)
        return false;
    const bool serviceAuthorization = request->kind() == BluetoothRequest::ServiceAuthorization;
    if (error == BluezQt::PendingCall::NoError) {
        request->accept(QVariant(passkey));
        if (serviceAuthorization) {
            m_serviceAuthorizations.insert(request->address(), true);
        } else if (const BluezQt::DevicePtr device = m_manager->deviceForAddress(request->address())) {
            // Accepting only answers the daemon's question, and the pairing can still fail, so the
            // watcher waits for the real outcome. It belongs to the agent and deletes itself,
            // hence no pointer is kept. The waiting time depends on whether the device counts as
            // paired at this moment.
            new BluetoothPairingConfirmationWatcher(device, this,
                                                    device->isPaired() ? m_timeouts.pairedMs : m_timeouts.unpairedMs);
        } else {
            qWarning() << "Unable to find device for" << request->address();
        }
    } else if (error == BluezQt::PendingCall::Canceled || error == BluezQt::PendingCall::AuthenticationCanceled) {
        request->cancel();
    } else {
        request->reject();
        if (serviceAuthorization)
            m_serviceAuthorizations.insert(request->address(), false);
    }
    request->deleteLater();
    // From here on the id is unknown, so a second reply to it returns false.
    m_pendingRequests.remove(requestId);
    return true;
}

void BluetoothSystemAgent::pairWithDevice(const QString &deviceAddress, const QString &caller)
{
    const BluezQt::DevicePtr device = m_manager->deviceForAddress(deviceAddress);
    // Recorded before the pairing starts, because the handlers of its end report a result only for
    // an address they still find in this list.
    m_initiatedPairings.append(deviceAddress);
    if (device) {
        BluezQt::PendingCall *call = device->pair();
        // The finished signal hands over just the call, so the address travels with it as user
        // data.
        call->setUserData(deviceAddress);
        connect(call, &BluezQt::PendingCall::finished, this, &BluetoothSystemAgent::pairingCallFinished);
    } else {
        // This BluezQt cannot pair with an address the daemon has not reported: the pairing
        // fails as the daemon would, once the user interface has heard of it.
        warnAboutCaller(caller, "Cannot find device for address", deviceAddress);
        QTimer::singleShot(0, this, [this, deviceAddress] {
            // removeAll() also clears repeats: two attempts at the same unknown address before the
            // event loop runs are reported as one failure, since the second timer finds nothing
            // left to remove.
            if (m_initiatedPairings.removeAll(deviceAddress) > 0)
                finish(BluezQt::PendingCall::DoesNotExist);
        });
    }
    // An unknown device has no name to show, so the address stands in for it.
    m_ui->initiatedPairingRequest(deviceAddress, device ? device->name() : deviceAddress);
}

void BluetoothSystemAgent::pairingCallFinished(BluezQt::PendingCall *call)
{
    const QString address = call->userData().toString();
    // If the watcher has reported first, pairingResult() has already removed the address and the
    // end of the call is not reported a second time.
    if (m_initiatedPairings.removeAll(address) > 0)
        finish(call->error());
    if (call->error())
        return;
    // Connecting follows a successful pairing even when the watcher has already reported the
    // result. The device is looked up again, as it may have gone in the meantime.
    if (const BluezQt::DevicePtr device = m_manager->deviceForAddress(address))
        device->connectToDevice();
}

void BluetoothSystemAgent::cancelPairWithDevice(const QString &deviceAddress, const QString &caller)
{
    // Only pairings started through pairWithDevice() can be canceled here; those begun by the
    // remote device are not in the list.
    if (!m_initiatedPairings.contains(deviceAddress)) {
        warnAboutCaller(caller, "No record of initiated pairing to", deviceAddress);
        return;
    }
    // The address stays recorded: the end of the pair() call removes it and reports the result to
    // the interface.
    const BluezQt::DevicePtr device = m_manager->deviceForAddress(deviceAddress);
    BluezQt::PendingCall *call = device ? device->cancelPairing() : nullptr;
    // Notices just a missing device or a call that has failed already; a failure that arrives
    // later is not waited for.
    if (!call || (call->isFinished() && call->error()))
        warnAboutCaller(caller, "Unable to cancel pairing to", deviceAddress);
}

void BluetoothSystemAgent::cancel()
{
    qDebug() << "BlueZ agent: Cancel()";
    // The daemon's Cancel names no device, so the interface is given only the error code.
    finish(BluezQt::PendingCall::AuthenticationCanceled);
}

void BluetoothSystemAgent::release()
{
    qDebug() << "BlueZ agent: Release()";
    // With the adapter forgotten, registerWith() registers the agent again the next time that
    // adapter becomes usable.
    if (const BluezQt::AdapterPtr adapter = m_manager->usableAdapter())
        m_registeredAdapters.removeOne(adapter->ubi());
}

void BluetoothSystemAgent::pairingResult(const QString &address, bool success)
{
    // Removed before the report, so that a later end of the pair() call stays silent. The watcher
    // also calls this for pairings the remote device began, whose address is not in the list;
    // nothing is removed then and the result is still reported.
    m_initiatedPairings.removeAll(address);
    finish(success ? BluezQt::PendingCall::NoError : BluezQt::PendingCall::UnknownError);
}

void BluetoothSystemAgent::finish(int error)
{
    // The code is a BluezQt::PendingCall::Error sent as a plain number, where NoError stands for a
    // successful pairing.
    m_ui->finishAction(error);
    qDebug() << "Pairing finished with error:" << QMetaEnum::fromType<BluezQt::PendingCall::Error>().valueToKey(error);
}
