#include "TransferEngineTransferAdaptor.h"
#include "ObexTransferManager.h"

TransferEngineTransferAdaptor::TransferEngineTransferAdaptor(ObexTransferManager *parent)
    : QDBusAbstractAdaptor(parent)
    , m_manager(parent)
{
    setAutoRelaySignals(true);
}

void TransferEngineTransferAdaptor::cancelTransfer(int transferId)
{
    m_manager->cancelTransfer(transferId);
}
