#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class NetConnmanManagerInterface;

/// The connection manager's global state ("offline", "idle", "ready" or "online"), followed over D-Bus.
class NetworkManager : public QObject {
    Q_OBJECT
public:
    /// Reads the state at once; empty while the connection manager cannot be reached.
    explicit NetworkManager(const QDBusConnection &bus, QObject *parent = nullptr);
    ~NetworkManager() override;

    QString state() const { return m_state; }

signals:
    /// On every report of the state by the connection manager, also of the same state again.
    void stateChanged(const QString &state);

private:
    void readState();
    void setState(const QString &state);

    NetConnmanManagerInterface *m_manager;
    QString m_state;
};
