#pragma once

#include "DeviceSetup.h"
#include "TransportBudget.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QVariantList>
#include <memory>

class IBridgePlatform;
class ITransportClient;
class TCPSocketServer;

/// The bridge's core: takes every message of test tools and in-application drivers, calls the
/// platform's command slot named after each command, and has the platform forward to the
/// application what no slot takes.
class QABridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char *Version = "2.6.11";

    /// `port` is the command port used without a socket from systemd (0: any free one);
    /// `forwardTimeoutMs` how long a forwarded command waits for the application; `driverSocket`
    /// where in-application drivers connect (the device's fixed path when empty); `setup` the device
    /// files and waits of the platform; `limits` what the connections of both sockets may hold.
    explicit QABridge(QObject *parent = nullptr, quint16 port = 8888, int forwardTimeoutMs = 30000,
                      const QString &driverSocket = QString(), const DeviceSetup &setup = DeviceSetup(),
                      const TransportLimits &limits = TransportLimits());

    quint16 commandPort() const;

public slots:
    void start();
    void removeClient(ITransportClient *client);
    /// A message of a connection, `document` parsed from `message` by the transport, or one that
    /// the bridge made itself (a mobile command turned into an action).
    void processMessage(ITransportClient *client, const QByteArray &message, const QJsonDocument &document);
    void processAppConnectCommand(ITransportClient *client, const QJsonObject &object);
    bool processAppiumCommand(ITransportClient *client, const QString &action, const QVariantList &params);

private:
    // Before the platform, which hands it to the drivers' server.
    std::shared_ptr<TransportBudget> m_budget;
    IBridgePlatform *m_platform;
    TCPSocketServer *m_server;
};
