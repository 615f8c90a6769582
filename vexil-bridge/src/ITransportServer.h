#pragma once

#include "MessageFramer.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

class ITransportClient;

/// A listening end of the bridge. It frames what its connections send into JSON messages and hands
/// each one on with `commandReceived`; a lost connection is reported with `clientLost` and released
/// afterwards.
class ITransportServer : public QObject {
    Q_OBJECT
public:
    /// Pending bytes beyond this close the connection: no message of the protocol comes near it.
    static constexpr qsizetype MaxPendingBytes = 64 * 1024 * 1024;

    using QObject::QObject;
    ~ITransportServer() override = default;

public slots:
    virtual void addClient(ITransportClient *client);
    virtual void readData(ITransportClient *client);
    virtual void start() = 0;

signals:
    void commandReceived(ITransportClient *client, const QByteArray &message);
    void clientLost(ITransportClient *client);

private:
    void onDisconnected(ITransportClient *client);

    QHash<ITransportClient *, MessageFramer> m_framers;
};
