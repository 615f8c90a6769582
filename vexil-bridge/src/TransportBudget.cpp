/*
 * Keeps one record of held bytes per connection and a running total of them. hold() and release()
 * only keep the books; enforce() alone closes connections, so it has to be called after a hold()
 * for the limit to take effect.
 */
#include "TransportBudget.h"

#include <QDebug>

TransportBudget::TransportBudget(const TransportLimits &limits)
    : m_limits(limits)
{
}

void TransportBudget::hold(ITransportClient *client, uid_t uid, qsizetype bytes, std::function<void()> drop)
{
    // Replaces the client's earlier figure, so it is never counted twice; zero bytes leave no
    // record.
    release(client);
    if (bytes <= 0)
        return;
    m_holdings.insert(client, Holding{uid, bytes, std::move(drop)});
    m_total += bytes;
}

void TransportBudget::release(ITransportClient *client)
{
    const auto found = m_holdings.constFind(client);
    if (found == m_holdings.cend())
        return;
    m_total -= found->bytes;
    m_holdings.erase(found);
}

void TransportBudget::enforce()
{
    while (m_total > m_limits.pendingBytes && !m_holdings.isEmpty()) {
        QHash<uid_t, qsizetype> perUser;
        for (const Holding &holding : std::as_const(m_holdings))
            perUser[holding.uid] += holding.bytes;
        uid_t greediest = perUser.cbegin().key();
        for (auto it = perUser.cbegin(); it != perUser.cend(); ++it) {
            if (it.value() > perUser.value(greediest))
                greediest = it.key();
        }
        // With a limit of 128, user A holding 50 and 40 and user B 60, A's 50 goes first, leaving
        // 100.
        auto largest = m_holdings.end();
        for (auto it = m_holdings.begin(); it != m_holdings.end(); ++it) {
            if (it->uid == greediest && (largest == m_holdings.end() || it->bytes > largest->bytes))
                largest = it;
        }
        qWarning() << Q_FUNC_INFO << "Closing" << largest.key() << "of user" << greediest << "with" << largest->bytes
                   << "bytes of unhandled input and unsent output: the connections hold" << m_total
                   << "bytes together, more than" << m_limits.pendingBytes;
        // Taken out and unrecorded before the call, since drop may change the records and
        // invalidate the iterator.
        const std::function<void()> drop = std::move(largest->drop);
        m_total -= largest->bytes;
        m_holdings.erase(largest);
        drop();
    }
}
