#pragma once

#include "NameOwnerWatch.h"

#include <QDBusAbstractAdaptor>

class QDBusMessage;

class ObexTransferManager;

/// "com.vinta.obexservice.transfer": the transfer engine cancels a download through it. Only the
/// engine (the owner of "org.tuvo.transferengine") may; others get AccessDenied.
class TransferEngineTransferAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vinta.obexservice.transfer")

public:
    static constexpr const char *TransferEngineService = "org.tuvo.transferengine";

    explicit TransferEngineTransferAdaptor(ObexTransferManager *parent);

public slots:
    void cancelTransfer(int transferId, const QDBusMessage &message);

private:
    ObexTransferManager *m_manager;
    NameOwnerWatch m_engine;
};
