#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class ObexFileTransfer;
class TransferEngineInterface;

namespace BluezQt {
class InitManagerJob;
class InitObexManagerJob;
class Manager;
class ObexManager;
} // namespace BluezQt

/// The OBEX transfer program's native side: keeps a record of each push that the OBEX push agent
/// announces, asks the user (or accepts at once on the agent's hint), answers the agent and files
/// the received file through the record. Serves "com.vinta.obexservice.transfer", through which the
/// transfer engine cancels downloads.
class ObexTransferManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(int transferCount READ transferCount NOTIFY transferCountChanged)

public:
    static constexpr const char *AgentService = "ru.talvoros.bluetoothobexagent";
    static constexpr const char *AgentPath = "/bluetoothobexagent";
    static constexpr const char *AgentInterface = "ru.talvoros.bluetoothobexagent";

    explicit ObexTransferManager(QObject *parent = nullptr);
    ~ObexTransferManager() override;

    int transferCount() const { return m_transfers.size(); }
    TransferEngineInterface *transferEngine() const { return m_transferEngine; }

    Q_INVOKABLE void newTransferRequest(const QString &transferPath, const QString &sessionPath,
                                        const QString &fileName, const QString &fileType, int fileSize,
                                        bool autoAcceptTransfer);
    Q_INVOKABLE void transferStatusChanged(const QString &transferPath, int status);
    Q_INVOKABLE void transferProgressChanged(const QString &transferPath, const QVariant &transferred);
    Q_INVOKABLE void pendingTransferCanceled(const QString &transferPath);
    Q_INVOKABLE void userConfirmationResult(const QString &transferPath, bool acceptFile);

public slots:
    void cancelTransfer(int transferId);

signals:
    void userConfirmationRequested(const QString &transferPath, const QString &deviceAddress, const QString &deviceName,
                                   const QString &fileName);
    void transferCountChanged(int transferCount);

private:
    void initializePendingTransfers();
    void transferInitialized(ObexFileTransfer *transfer, bool ok);
    void answerAgent(const QString &transferPath, bool accept);
    void callAgent(const QString &method, const QVariantList &arguments);
    ObexFileTransfer *find(const QString &transferPath) const;
    void remove(ObexFileTransfer *transfer);

    BluezQt::Manager *m_manager;
    BluezQt::ObexManager *m_obexManager;
    TransferEngineInterface *m_transferEngine;
    QList<ObexFileTransfer *> m_transfers;
};
