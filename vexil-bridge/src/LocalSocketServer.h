#pragma once

#include "ITransportServer.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>

class QTimer;

class StreamListener;

/// The socket file on which in-application drivers connect; any local user may connect, and each
/// connection knows its peer's user and process from the kernel. Connections that have not
/// announced an application are few and short-lived: past their number the oldest is closed, and
/// each is closed when it has not announced within its time.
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
    struct Stranger {
        QPointer<ITransportClient> client;
        qint64 deadline;
    };

    /// Closes the strangers whose time is up and waits for the next one's.
    void closeLateStrangers();
    void forget(ITransportClient *client);

    QString m_socketName;
    StreamListener *m_listener;
    /// Connections that have not announced, oldest first.
    QList<Stranger> m_strangers;
    QTimer *m_strangerTimer;
    QElapsedTimer m_clock;
};
