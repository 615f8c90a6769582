#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;

/// A listening stream socket that hands out each connection as a descriptor. Unlike Qt's servers it
/// never gives up listening when an accept fails: when the process is out of descriptors, the
/// waiting connection is taken with a descriptor kept in reserve and closed at once, so that the
/// listener neither stops nor spins, and the episode is logged.
class StreamListener : public QObject {
    Q_OBJECT
public:
    explicit StreamListener(QObject *parent = nullptr);
    ~StreamListener() override;

    /// Takes over `fd`, a listening stream socket (one that systemd passed); false when it is none.
    bool adopt(int fd);
    /// Listens on `address`:`port` (0: any free port); the reason in `error` when that fails.
    bool listenTcp(const QHostAddress &address, quint16 port, QString *error);
    /// Listens on the socket file `path`, which every local user may connect to; the errno value
    /// in `error` when that fails.
    bool listenLocal(const QString &path, int *error);
    bool isListening() const { return m_fd >= 0; }
    /// The local port of a TCP listener, 0 for other kinds.
    quint16 port() const;

signals:
    /// A connection, non-blocking and closed on exec; the receiver owns the descriptor.
    void accepted(int fd);

private:
    bool watch(int fd);
    void acceptPending();
    /// Takes one waiting connection in the reserve descriptor's place and closes it; false when none
    /// could be taken.
    bool shed();
    void pause();

    int m_fd = -1;
    int m_reserve = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    /// Connections closed unanswered since the last one accepted.
    int m_shed = 0;
};
