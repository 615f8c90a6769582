#pragma once

#include "ITransportServer.h"

class StreamListener;

/// The command port of test tools: a listening socket handed over by systemd, or else port `port`
/// on the loopback address. Connections from other local users are refused, since commands run
/// programs with the bridge's rights.
class TCPSocketServer : public ITransportServer {
    Q_OBJECT
public:
    explicit TCPSocketServer(quint16 port, QObject *parent = nullptr, std::shared_ptr<TransportBudget> budget = {});

    /// The port actually listened on (the one chosen by the system when `port` was 0).
    quint16 serverPort() const;

public slots:
    void start() override;
    /// Takes the accepted connection `descriptor` of root or the bridge's own user, however many
    /// they have open.
    void newConnection(int descriptor);

private:
    quint16 m_port;
    StreamListener *m_listener;
};
