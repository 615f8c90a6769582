/*
 * Screens files pushed to this machine over OBEX and relays them between the OBEX daemon and the
 * transfer user interface. Start-up is a chain of asynchronous steps: the constructor starts the
 * service, its completion starts the manager's initialisation, and the manager becoming
 * operational registers the agent. A push that passes authorizePush() waits as an entry in
 * m_pendingTransfers, which later calls find by transfer path, and leaves that list when the
 * transfer ends or the daemon cancels it. The end of an accepted transfer stores the time from
 * which the next auto-accept hint is worked out.
 */
#include "BluetoothObexSystemAgent.h"
#include "BusCaller.h"
#include "ObexAgentDaemonAdaptor.h"

#include "SharedBluezManager.h"

#include <BluezQt/Device>
#include <BluezQt/InitObexManagerJob>
#include <BluezQt/Manager>
#include <BluezQt/ObexManager>
#include <BluezQt/ObexSession>
#include <BluezQt/ObexTransfer>
#include <BluezQt/PendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

namespace {

const QString ObexUiPath = QStringLiteral("/agent_ui");
const QString ObexUiInterface = QStringLiteral("com.vinta.obex");
// Quoted in the screening warnings, as the log readers of this agent know it.
const char *const AuthorizePushSignature =
    "virtual void BluetoothObexSystemAgent::authorizePush(BluezQt::ObexTransferPtr, BluezQt::ObexSessionPtr, "
    "const BluezQt::Request<QString>&)";

} // namespace

BluetoothObexSystemAgent::BluetoothObexSystemAgent(QObject *parent)
    : BluetoothObexSystemAgent([] { return QDateTime::currentDateTimeUtc(); }, parent)
{
}

BluetoothObexSystemAgent::BluetoothObexSystemAgent(Clock clock, QObject *parent)
    : BluezQt::ObexAgent(parent)
    , m_clock(std::move(clock))
    , m_manager(sharedBluezManager())
    , m_obexManager(new BluezQt::ObexManager(this))
    , m_daemonAdaptor(new ObexAgentDaemonAdaptor(this))
{
    // On the bus before BluezQt registers it, which would show Qt BluezQt's adaptor beside the one
    // that takes its place (ObexAgentDaemonAdaptor::takeBluezAdaptor).
    if (!QDBusConnection::sessionBus().registerObject(objectPath().path(), this, QDBusConnection::ExportAdaptors))
        qWarning() << "Cannot register the OBEX agent at" << objectPath().path();
    // Connected before the service is started, so that the first change to operational cannot be
    // missed.
    connect(m_obexManager, &BluezQt::ObexManager::operationalChanged, this,
            &BluetoothObexSystemAgent::operationalChanged);
    BluezQt::PendingCall *start = BluezQt::ObexManager::startService();
    connect(start, &BluezQt::PendingCall::finished, this, &BluetoothObexSystemAgent::startServiceFinished);
    // Without the shared manager the OBEX side still starts, but authorizePush() then turns down
    // every push, as it cannot look up the sending device.
    if (!m_manager)
        return;
    connect(m_manager.data(), &BluezQt::Manager::deviceAdded, this, &BluetoothObexSystemAgent::deviceAdded);
    // The manager is shared: devices it knew before this agent existed disconnect too.
    for (const BluezQt::DevicePtr &device : m_manager->devices())
        deviceAdded(device);
}

BluetoothObexSystemAgent::~BluetoothObexSystemAgent()
{
    // The list owns its entries through plain pointers, so those still pending are freed here.
    qDeleteAll(m_pendingTransfers);
}

QDBusObjectPath BluetoothObexSystemAgent::objectPath() const
{
    return QDBusObjectPath(QString::fromLatin1(AgentPath));
}

void BluetoothObexSystemAgent::operationalChanged(bool operational)
{
    // Losing the service needs no action here; each later change back to operational registers the
    // agent afresh.
    if (!operational)
        return;
    BluezQt::PendingCall *call = m_obexManager->registerAgent(this);
    // Has to follow registerAgent(), which is what brings in the BluezQt adaptor that is taken
    // over here.
    m_daemonAdaptor->takeBluezAdaptor();
    connect(call, &BluezQt::PendingCall::finished, this, [this](BluezQt::PendingCall *finished) {
        if (finished->error())
            qWarning() << "BluezQt::ObexManager::registerAgent() failed:" << finished->errorText();
        else
            qDebug() << "Registered Bluetooth OBEX agent:" << objectPath().path();
    });
}

void BluetoothObexSystemAgent::startServiceFinished(BluezQt::PendingCall *call)
{
    // A failed start ends the chain: init() is not reached, so this attempt does not lead to a
    // registered agent.
    if (call->error()) {
        qWarning() << "BluezQt::ObexManager::startService() failed:" << call->errorText();
        return;
    }
    BluezQt::InitObexManagerJob *job = m_obexManager->init();
    connect(job, &BluezQt::InitObexManagerJob::result, this, [](BluezQt::InitObexManagerJob *finished) {
        if (finished->error())
            qWarning() << "Error initializing OBEX Manager:" << finished->errorText();
    });
    // The job does nothing until it is started, so its result handler is connected first.
    job->start();
}

void BluetoothObexSystemAgent::deviceAdded(const BluezQt::DevicePtr &device)
{
    // The handler keeps a copy of the address and not the shared pointer, which would hold the
    // device alive through its own connection.
    const QString address = device->address();
    // A dropped connection ends the auto-accept window early: a device that finished a transfer 60
    // seconds ago gets no hint from it after reconnecting.
    connect(device.data(), &BluezQt::Device::connectedChanged, this, [this, address](bool connected) {
        if (!connected)
            m_lastTransferTimes.remove(address);
    });
}

// Turns the push down at the first check it fails: manager present, device known, no other
// transfer pending, transfer not in error. A push that passes them all is not answered here; its
// request stays open in the new entry until replyToObexAgentRequest() finds it.
void BluetoothObexSystemAgent::authorizePush(BluezQt::ObexTransferPtr transfer, BluezQt::ObexSessionPtr session,
                                             const BluezQt::Request<QString> &request)
{
    const QString address = session->destination();
    // Only the OBEX daemon gets here (ObexAgentDaemonAdaptor), but the file's name and the address
    // are the remote device's choice, and any device in range may push.
    const auto line = [](QtMsgType type, Common::OwnText format, std::initializer_list<QString> texts) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), type, std::nullopt, format, texts);
    };
    line(QtDebugMsg, "BluetoothObexSystemAgent: received OBEX push request to receive %1 from %2",
         {transfer->name(), address});
    if (!m_manager) {
        line(QtWarningMsg, "No Bluetooth manager set, rejecting request!", {});
        request.reject();
        return;
    }
    const BluezQt::DevicePtr device = m_manager->deviceForAddress(address);
    if (!device) {
        line(QtWarningMsg, "Cannot find device for address: %1", {address});
        request.reject();
        return;
    }
    const QString signature = QString::fromLatin1(AuthorizePushSignature);
    // An entry outlives the user's answer and stays until the transfer ends or is canceled, so a
    // second push is refused while a file is still being received, not just while the question is
    // open.
    if (!m_pendingTransfers.isEmpty()) {
        line(QtWarningMsg, "%1 :transfers is not empty, rejecting request!: %2 %3",
             {signature, address, session->objectPath().path()});
        request.reject();
        return;
    }
    if (transfer->status() == BluezQt::ObexTransfer::Error) {
        line(QtWarningMsg, "%1 :transfer status is incorrect (%2), reject request!: %3 %4",
             {signature, QString::number(transfer->status()), address, session->objectPath().path()});
        request.reject();
        return;
    }

    // This is a hint for the user interface and not a decision: even the push of a trusted device
    // waits for a reply.
    const bool autoAccept = autoAcceptHint(device);
    // Stored before the interface is called, because the reply is matched to this entry by the
    // transfer's path.
    m_pendingTransfers.append(new PendingObexTransfer{transfer, session->objectPath(), request});
    // The handlers below capture the plain pointer; a captured shared pointer would keep the
    // transfer alive through its own connections.
    BluezQt::ObexTransfer *tracked = transfer.data();
    connect(tracked, &BluezQt::ObexTransfer::statusChanged, this,
            [this, tracked](BluezQt::ObexTransfer::Status status) {
                const QString path = tracked->objectPath().path();
                // The interface hears of the final status before transferEnded() drops the entry.
                callUi(QStringLiteral("transferStatusChanged"), {path, static_cast<int>(status)});
                if (status == BluezQt::ObexTransfer::Complete || status == BluezQt::ObexTransfer::Error)
                    transferEnded(path, status);
            });
    connect(tracked, &BluezQt::ObexTransfer::transferredChanged, this, [this, tracked](quint64 transferred) {
        // A transfer that reports size 0 sends no progress, as there is no total to measure the
        // received bytes against.
        if (tracked->size() != 0)
            callUi(QStringLiteral("transferProgressChanged"),
                   {tracked->objectPath().path(), QVariant::fromValue<qulonglong>(transferred)});
    });
    // The size travels as a signed 32-bit number made of its low 32 bits, so 3000000000 bytes go
    // out as -1294967296.
    callUi(QStringLiteral("authorizePush"),
           {transfer->objectPath().path(), session->objectPath().path(), transfer->name(), transfer->type(),
            static_cast<qint32>(static_cast<quint32>(transfer->size())), autoAccept});
}

bool BluetoothObexSystemAgent::autoAcceptHint(const BluezQt::DevicePtr &device) const
{
    if (device->isTrusted())
        return true;
    // An address without a stored time yields an invalid QDateTime and so no hint. The comparison
    // is strict: with a window of 10000 seconds, a transfer that ended 9999 seconds ago still
    // gives the hint and one that ended 10000 seconds ago does not.
    const QDateTime last = m_lastTransferTimes.value(device->address());
    return last.isValid() && last.secsTo(m_clock()) < AutoAcceptWindowSecs;
}

void BluetoothObexSystemAgent::transferEnded(const QString &path, int status)
{
    PendingObexTransfer *entry = find(path);
    // The daemon's cancel() may have removed the entry already while the status signal is still
    // connected; such an end is only logged.
    if (!entry) {
        qWarning() << "Cannot remove completed transfer, no matching transfer found for:" << path;
        return;
    }
    // If the session is already gone, the window is not armed and no device is disconnected, but
    // the entry is still removed below.
    const BluezQt::ObexSessionPtr session = m_obexManager->sessionForPath(entry->sessionPath);
    if (session) {
        // Only a push the user took arms the hint: a refused device is not waved through next time.
        if (entry->accepted)
            m_lastTransferTimes.insert(session->destination(), m_clock());
        if (status == BluezQt::ObexTransfer::Error)
            disconnectDeviceOf(session, "Enforce disconnect after error transfer: ", path);
    }
    // The transfer is announcing this end: it must outlive the emission.
    QMetaObject::invokeMethod(
        this, [keep = entry->transfer] {}, Qt::QueuedConnection);
    // Taking the entry off the list lets the next push through, and doing so before the delete
    // keeps find() from meeting a dangling pointer.
    m_pendingTransfers.removeOne(entry);
    delete entry;
}

// Null means that the transfer is not tracked, for example because it has already ended, so
// callers check the result before using it.
BluetoothObexSystemAgent::PendingObexTransfer *BluetoothObexSystemAgent::find(const QString &transferPath) const
{
    const QDBusObjectPath path(transferPath);
    for (PendingObexTransfer *entry : m_pendingTransfers) {
        if (entry->transfer && entry->transfer->objectPath() == path)
            return entry;
    }
    return nullptr;
}

// Does nothing without a manager or for a device the manager does not know. The disconnect is not
// waited for, so the log line tells that it was asked for, not that it succeeded.
void BluetoothObexSystemAgent::disconnectDeviceOf(const BluezQt::ObexSessionPtr &session, const char *reason,
                                                  const QString &transferPath)
{
    const BluezQt::DevicePtr device = m_manager ? m_manager->deviceForAddress(session->destination()) : nullptr;
    if (!device)
        return;
    device->disconnectFromDevice();
    qDebug().nospace() << reason << transferPath;
}

void BluetoothObexSystemAgent::cancel()
{
    if (m_pendingTransfers.isEmpty())
        return;
    // The daemon's cancel names no transfer, so it is applied to the newest entry, and only while
    // that transfer is still queued. One that is already running is left to its own status
    // changes.
    PendingObexTransfer *entry = m_pendingTransfers.last();
    if (!entry->transfer || entry->transfer->status() != BluezQt::ObexTransfer::Queued)
        return;
    // The path is copied first, since deleting the entry may release the last reference to the
    // transfer.
    const QString path = entry->transfer->objectPath().path();
    m_pendingTransfers.removeLast();
    delete entry;
    qDebug() << "OBEX request canceled:" << path;
    callUi(QStringLiteral("pendingTransferCanceled"), {path});
}

void BluetoothObexSystemAgent::release()
{
    qDebug() << "BluetoothObexSystemAgent: agent released";
}

// Neither answer removes the entry: that is left to transferEnded() or cancel(), and until then
// further pushes are refused.
void BluetoothObexSystemAgent::replyToObexAgentRequest(const QString &transferPath, bool acceptFile)
{
    PendingObexTransfer *entry = find(transferPath);
    if (!entry) {
        qWarning() << "Cannot reply to OBEX request, no matching transfer found for:" << transferPath;
        return;
    }
    if (acceptFile) {
        qDebug() << "Accepting OBEX incoming file request for" << transferPath;
        // Set before the daemon is answered, so that transferEnded() finds the flag however soon
        // the transfer ends. The reply's value is the file name, given back as the transfer
        // offered it.
        entry->accepted = true;
        entry->request.accept(entry->transfer->name());
    } else {
        qDebug() << "Rejecting OBEX incoming file request for" << transferPath;
        entry->request.reject();
    }
}

void BluetoothObexSystemAgent::cancelTransfer(const QString &transferPath)
{
    PendingObexTransfer *entry = find(transferPath);
    if (!entry) {
        qDebug() << "Cannot cancel OBEX transfer, no matching transfer found for" << transferPath;
        return;
    }
    // The entry is left in the list here; the transfer's end takes it out through the status
    // handler set up in authorizePush().
    entry->transfer->cancel();
    // Canceling also drops the device's whole connection, and with it any auto-accept window the
    // device had.
    if (const BluezQt::ObexSessionPtr session = m_obexManager->sessionForPath(entry->sessionPath))
        disconnectDeviceOf(session, "Enforce disconnect after cancel transfer: ", transferPath);
}

// Sends the call without waiting and drops the reply, so a slow or absent user interface cannot
// block the agent.
void BluetoothObexSystemAgent::callUi(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(UiService), ObexUiPath, ObexUiInterface, method);
    message.setArguments(arguments);
    QDBusConnection::sessionBus().asyncCall(message);
}
