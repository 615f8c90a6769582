/*
 * Lets the transfer engine cancel downloads in the manager, checking the sender of each call
 * before passing on the transfer id.
 */
#include "TransferEngineTransferAdaptor.h"
#include "BusCaller.h"
#include "ObexTransferManager.h"

#include <QDBusMessage>

TransferEngineTransferAdaptor::TransferEngineTransferAdaptor(ObexTransferManager *parent)
    : QDBusAbstractAdaptor(parent)
    , m_manager(parent)
    , m_engine(QLatin1String(TransferEngineService))
{
    setAutoRelaySignals(true);
}

// QtDBus fills in the trailing message parameter itself; callers send only the id.
void TransferEngineTransferAdaptor::cancelTransfer(int transferId, const QDBusMessage &message)
{
    if (!m_engine.ownedBySenderOf(message)) {
        refuseCaller(message, QStringLiteral("Only the transfer engine may cancel downloads"));
        return;
    }
    m_manager->cancelTransfer(transferId);
}
