#pragma once

#include "ITransportServer.h"

class StreamListener;

/// The socket file on which in-application drivers connect; any local user may connect, and each
/// connection knows its peer's user from the kernel.
class LocalSocketServer : public ITransportServer {
    Q_OBJECT
public:
    explicit LocalSocketServer(const QString &socketName, QObject *parent = nullptr,
                               std::shared_ptr<TransportBudget> budget = {});

public slots:
    void start() override;
    /// Takes the accepted connection `descriptor`, unless its user has too many open already.
    void newConnection(int descriptor);

private:
    QString m_socketName;
    StreamListener *m_listener;
};
