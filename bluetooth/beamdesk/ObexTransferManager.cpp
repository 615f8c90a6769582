/*
 * Follows each push from its announcement to its end. newTransferRequest() adds a record,
 * initializePendingTransfers() starts it once both BluezQt managers are ready, and
 * transferInitialized() turns the outcome into an answer to the agent or a question to the user.
 * The agent's later calls find the record by its transfer path, the engine's cancel by the
 * engine's own id. Complete, Error, a refusal and a cancelled pending push all end in remove().
 */
#include "ObexTransferManager.h"
#include "BusCaller.h"
#include "ObexFileTransfer.h"
#include "TransferEngineTransferAdaptor.h"

#include <BluezQt/InitManagerJob>
#include <BluezQt/InitObexManagerJob>
#include <BluezQt/Manager>
#include <BluezQt/ObexManager>
#include <BluezQt/ObexTransfer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QtDebug>
#include <transferengineinterface.h>

ObexTransferManager::ObexTransferManager(QObject *parent)
    : QObject(parent)
    , m_manager(new BluezQt::Manager(this))
    , m_obexManager(new BluezQt::ObexManager(this))
    , m_transferEngine(new TransferEngineInterface(QLatin1String(TransferEngineTransferAdaptor::TransferEngineService),
                                                   QStringLiteral("/org/tuvo/transferengine"),
                                                   QDBusConnection::sessionBus(), this))
{
    // The two start-up jobs may finish in either order, and each success runs
    // initializePendingTransfers(). After the first, the records still find one manager
    // uninitialised and do nothing; after the second they go ahead. Pushes announced meanwhile
    // simply wait in m_transfers.
    BluezQt::InitManagerJob *job = m_manager->init();
    connect(job, &BluezQt::InitManagerJob::result, this, [this](BluezQt::InitManagerJob *done) {
        if (done->error())
            qWarning() << "Bluetooth manager failed to initialize:" << done->errorText();
        else
            initializePendingTransfers();
    });
    job->start();
    BluezQt::InitObexManagerJob *obexJob = m_obexManager->init();
    connect(obexJob, &BluezQt::InitObexManagerJob::result, this, [this](BluezQt::InitObexManagerJob *done) {
        if (done->error())
            qWarning() << "OBEX manager failed to initialize:" << done->errorText();
        else
            initializePendingTransfers();
    });
    obexJob->start();

    // Owned by this object through its parent. ExportAdaptors below puts only the adaptor's
    // interface on the bus, so the manager's own invokable methods cannot be called at this path.
    new TransferEngineTransferAdaptor(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QLatin1String(ObexFileTransfer::TransferPath);
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors))
        qWarning() << "ObexTransferManager: cannot register adaptor object" << path;
    const QString service = QLatin1String(ObexFileTransfer::TransferService);
    if (!bus.registerService(service))
        qWarning() << "ObexTransferManager: cannot register DBUS service" << service;
}

ObexTransferManager::~ObexTransferManager()
{
    // The name is given up before the object, the reverse of the order in the constructor.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QLatin1String(ObexFileTransfer::TransferService));
    bus.unregisterObject(QLatin1String(ObexFileTransfer::TransferPath));
}

void ObexTransferManager::initializePendingTransfers()
{
    // A copy: a record that fails at once is removed from the list on the way.
    const QList<ObexFileTransfer *> transfers = m_transfers;
    for (ObexFileTransfer *transfer : transfers) {
        // Only records still in the live list are started: a failure leads through answerAgent()
        // to remove() while this loop is running. Records that are already initialised return at
        // once, so running over the whole list again does no harm.
        if (m_transfers.contains(transfer))
            transfer->initialize(m_manager, m_obexManager);
    }
}

void ObexTransferManager::newTransferRequest(const QString &transferPath, const QString &sessionPath,
                                             const QString &fileName, const QString &fileType, int fileSize,
                                             bool autoAcceptTransfer)
{
    qDebug().noquote() << "New OBEX incoming file request" << shownText(fileName) << "from" << transferPath;
    auto *transfer = new ObexFileTransfer(this, QDBusObjectPath(transferPath), QDBusObjectPath(sessionPath), fileName,
                                          fileType, fileSize, autoAcceptTransfer);
    // Connected before initialize() can run, because a refused name or a missing session emits
    // initializeFinished(false) from inside that call. Connected later, the agent would get no
    // answer.
    connect(transfer, &ObexFileTransfer::initializeFinished, this,
            [this, transfer](bool ok) { transferInitialized(transfer, ok); });
    m_transfers.append(transfer);
    initializePendingTransfers();
    // Sent after the start, so it carries the count as it then is. When a push into an empty list
    // is refused at once, remove() has already sent 0, and this sends 0 again.
    emit transferCountChanged(m_transfers.size());
}

// The accept hint counts only after a successful start; a record that could not be set up is
// refused whatever the hint says. Otherwise the transfer path goes out with the question, and
// userConfirmationResult() must bring back the same path.
void ObexTransferManager::transferInitialized(ObexFileTransfer *transfer, bool ok)
{
    if (!ok)
        answerAgent(transfer->transferPath().path(), false);
    else if (transfer->autoAccept())
        answerAgent(transfer->transferPath().path(), true);
    else
        emit userConfirmationRequested(transfer->transferPath().path(), transfer->deviceAddress(),
                                       transfer->deviceName(), transfer->fileName());
}

void ObexTransferManager::answerAgent(const QString &transferPath, bool accept)
{
    callAgent(QStringLiteral("replyToObexAgentRequest"), {transferPath, accept});
    // A refusal is ended here as if the agent had reported Error: the record cleans up, the engine
    // is told if it knows the download, and the record is removed. An accepted record stays in the
    // list for the agent's further reports.
    if (!accept)
        transferStatusChanged(transferPath, BluezQt::ObexTransfer::Error);
}

void ObexTransferManager::userConfirmationResult(const QString &transferPath, bool acceptFile)
{
    answerAgent(transferPath, acceptFile);
}

void ObexTransferManager::transferStatusChanged(const QString &transferPath, int status)
{
    // An unknown path is ignored. This happens, for example, when the agent reports Error for a
    // push that answerAgent() has already refused and removed.
    ObexFileTransfer *transfer = find(transferPath);
    if (!transfer)
        return;
    transfer->setStatus(status);
    // The record is dropped only after setStatus() has moved or deleted the file and told the
    // engine. Other states keep it in the list.
    if (status == BluezQt::ObexTransfer::Complete || status == BluezQt::ObexTransfer::Error)
        remove(transfer);
}

void ObexTransferManager::transferProgressChanged(const QString &transferPath, const QVariant &transferred)
{
    ObexFileTransfer *transfer = find(transferPath);
    if (!transfer)
        return;
    bool ok = false;
    const qulonglong count = transferred.toULongLong(&ok);
    // A value that is not a number counts as 0 bytes.
    transfer->updateProgress(ok ? count : 0);
}

// Ends the record like an Error, but sends the agent no answer, as the news comes from the agent
// itself.
void ObexTransferManager::pendingTransferCanceled(const QString &transferPath)
{
    ObexFileTransfer *transfer = find(transferPath);
    if (!transfer)
        return;
    transfer->setStatus(BluezQt::ObexTransfer::Error);
    remove(transfer);
}

// Only passes the wish on to the agent, translating the engine's id into the transfer path. The
// record is not removed here; it stays until a status or cancel call ends it. An id that no record
// has is ignored.
void ObexTransferManager::cancelTransfer(int transferId)
{
    for (ObexFileTransfer *transfer : std::as_const(m_transfers)) {
        if (transfer->transferId() == transferId) {
            callAgent(QStringLiteral("cancelTransfer"), {transfer->transferPath().path()});
            return;
        }
    }
}

void ObexTransferManager::callAgent(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(AgentService), QLatin1String(AgentPath),
                                                          QLatin1String(AgentInterface), method);
    message.setArguments(arguments);
    // Sent without waiting for the reply, so that a slow agent does not hold up the user
    // interface.
    QDBusConnection::sessionBus().asyncCall(message);
}

// Returns the first record with this path, or null; callers take null to mean that the push is
// unknown or already over.
ObexFileTransfer *ObexTransferManager::find(const QString &transferPath) const
{
    const QDBusObjectPath path = QDBusObjectPath(transferPath);
    for (ObexFileTransfer *transfer : m_transfers) {
        if (transfer->transferPath() == path)
            return transfer;
    }
    return nullptr;
}

void ObexTransferManager::remove(ObexFileTransfer *transfer)
{
    // Taken out of the list at once, so that find() and cancelTransfer() no longer meet the record
    // while its deletion is pending.
    m_transfers.removeOne(transfer);
    // Later: the record may be the sender of the signal that brought us here.
    transfer->deleteLater();
    emit transferCountChanged(m_transfers.size());
}
