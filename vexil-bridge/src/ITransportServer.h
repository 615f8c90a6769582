#pragma once

#include "MessageFramer.h"
#include "TransportBudget.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <memory>

class ITransportClient;

/// A listening end of the bridge. It frames what its connections send into JSON messages and hands
/// each one on, parsed once, with `commandReceived`; a lost connection is reported with
/// `clientLost` and released afterwards. It bounds what its connections hold: connections per
/// user, bytes of one unfinished message, and, through the budget it shares with the other server,
/// the bytes of all unfinished messages.
class ITransportServer : public QObject {
    Q_OBJECT
public:
    /// `budget` is shared with the bridge's other server; a server of its own without one.
    explicit ITransportServer(QObject *parent = nullptr, std::shared_ptr<TransportBudget> budget = {});
    ~ITransportServer() override;

public slots:
    virtual void addClient(ITransportClient *client);
    virtual void readData(ITransportClient *client);
    virtual void start() = 0;

signals:
    /// `message` as received and `document` parsed from it: an object or an array that repeats no
    /// member name.
    void commandReceived(ITransportClient *client, const QByteArray &message, const QJsonDocument &document);
    void clientLost(ITransportClient *client);

protected:
    /// Whether user `uid` may open one more connection here; a refusal is logged.
    bool admits(uid_t uid) const;
    const TransportLimits &limits() const { return m_budget->limits(); }

private:
    struct Connection {
        MessageFramer framer;
        uid_t uid = 0;
        bool dropped = false;
    };

    void onDisconnected(ITransportClient *client);
    /// Forgets the connection's unfinished message and closes it.
    void drop(ITransportClient *client);
    void handle(ITransportClient *client, const QByteArray &chunk, JsonCheck::Verdict verdict);

    std::shared_ptr<TransportBudget> m_budget;
    QHash<ITransportClient *, Connection> m_connections;
    QHash<uid_t, int> m_perUser;
};
