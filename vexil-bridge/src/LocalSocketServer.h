#pragma once

#include "ITransportServer.h"

class QLocalServer;

/// The socket file on which in-application drivers connect; any local user may connect.
class LocalSocketServer : public ITransportServer {
    Q_OBJECT
public:
    explicit LocalSocketServer(const QString &socketName, QObject *parent = nullptr);

public slots:
    void start() override;
    void newConnection();

private:
    QString m_socketName;
    QLocalServer *m_server;
};
