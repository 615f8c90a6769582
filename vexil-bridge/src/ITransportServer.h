#pragma once

#include "MessageFramer.h"
#include "TransportBudget.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <memory>

class ITransportClient;

/// A listening end of the bridge. It frames what its connections send into JSON messages and hands
/// each one on, parsed once, with `commandReceived`; a lost connection is reported with
/// `clientLost` and released afterwards. It bounds what its connections hold: connections per
/// user, bytes of one unfinished message, output that a peer leaves unread, and, through the budget
/// it shares with the other server, the bytes of all of them together. A connection whose output
/// piles up is read no further until its peer has taken it.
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
    bool admits(uid_t uid);
    const TransportLimits &limits() const { return m_budget->limits(); }
    /// Ends the connection and forgets what it holds.
    void drop(ITransportClient *client);

private:
    struct Message {
        QByteArray chunk;
        JsonCheck::Verdict verdict;
    };
    struct Connection {
        MessageFramer framer;
        uid_t uid = 0;
        bool dropped = false;
        /// Messages framed but not handled yet, oldest first.
        QList<Message> queued;
        qsizetype queuedBytes = 0;
        /// One of its messages is being handled (maybe waiting in a nested event loop).
        bool handling = false;
        /// Its peer has closed it and it no longer counts among its user's connections, though the
        /// event loop has not reported it lost yet.
        bool countedOut = false;
    };

    void onDisconnected(ITransportClient *client);
    /// Stops counting the connections of user `uid` whose peers have closed them.
    void countOutClosed(uid_t uid);
    void countOut(uid_t uid);
    /// The connection is in the table, neither dropped nor closed: its messages may be handled.
    Connection *live(ITransportClient *client);
    /// Its output waits for the peer: it is read no further for now.
    bool paused(ITransportClient *client) const;
    /// Handles the connection's queued messages in order while it stays live and unpaused; false
    /// when it must not be looked at any more.
    bool handleQueued(ITransportClient *client);
    void handle(ITransportClient *client, const QByteArray &chunk, JsonCheck::Verdict verdict);
    /// Tells the budget what the connection holds now, and has it enforce the limit.
    void account(ITransportClient *client);
    /// Tells the budget what the connection holds now.
    void hold(ITransportClient *client);

    std::shared_ptr<TransportBudget> m_budget;
    QHash<ITransportClient *, Connection> m_connections;
    QHash<uid_t, int> m_perUser;
};
