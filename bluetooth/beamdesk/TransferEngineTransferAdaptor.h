#pragma once

#include <QDBusAbstractAdaptor>

class ObexTransferManager;

/// "com.vinta.obexservice.transfer": the transfer engine cancels a download through it.
class TransferEngineTransferAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vinta.obexservice.transfer")

public:
    explicit TransferEngineTransferAdaptor(ObexTransferManager *parent);

public slots:
    void cancelTransfer(int transferId);

private:
    ObexTransferManager *m_manager;
};
