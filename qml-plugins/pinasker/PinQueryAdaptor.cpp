#include "PinQueryAdaptor.h"

#include "PinAsker.h"

PinQueryAdaptor::PinQueryAdaptor(PinAsker *asker)
    : QDBusAbstractAdaptor(asker)
    , m_asker(asker)
{
    setAutoRelaySignals(true);
}

void PinQueryAdaptor::requestSimPin()
{
    // Qt gives the call's context to the object the adaptor serves.
    m_asker->requestSimPin(QString(), m_asker);
}

void PinQueryAdaptor::requestSimPin(const QString &modemPath)
{
    m_asker->requestSimPin(modemPath, m_asker);
}
