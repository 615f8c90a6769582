#include "ConnmanTunnelKeeperAdaptor.h"

#include "TunnelKeeper.h"

ConnmanTunnelKeeperAdaptor::ConnmanTunnelKeeperAdaptor(TunnelKeeper *agent)
    : QDBusAbstractAdaptor(agent)
    , m_agent(agent)
{
    setAutoRelaySignals(true);
}

void ConnmanTunnelKeeperAdaptor::Release()
{
    m_agent->Release();
}

void ConnmanTunnelKeeperAdaptor::ReportError(const QDBusObjectPath &path, const QString &message)
{
    m_agent->ReportError(path, message);
}

QVariantMap ConnmanTunnelKeeperAdaptor::RequestInput(const QDBusObjectPath &path, const QVariantMap &details)
{
    return m_agent->RequestInput(path, details);
}

void ConnmanTunnelKeeperAdaptor::Cancel()
{
    m_agent->Cancel();
}
