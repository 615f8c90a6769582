#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVector>

class NetConnmanManagerInterface;
class NetworkTechnology;

/// The connection manager's global state ("offline", "idle", "ready" or "online"), its offline mode
/// and its technologies, followed over D-Bus.
class NetworkManager : public QObject {
    Q_OBJECT
public:
    /// Reads the state at once; empty while the connection manager cannot be reached.
    explicit NetworkManager(const QDBusConnection &bus, QObject *parent = nullptr);
    ~NetworkManager() override;

    /// The process's one instance on the system bus (NetworkManagerFactory::createInstance).
    static NetworkManager *instance();

    QString state() const { return m_state; }
    bool offlineMode() const { return m_offlineMode; }
    /// Asks the connection manager to enter or leave offline mode; does not wait for it.
    void setOfflineMode(bool offline);
    /// The known technologies: none while the connection manager cannot be reached.
    QVector<NetworkTechnology *> getTechnologies() const { return m_technologies; }
    /// The technology of `type`, or null.
    NetworkTechnology *getTechnology(const QString &type) const;

signals:
    /// On every report of the state by the connection manager, also of the same state again.
    void stateChanged(const QString &state);
    void offlineModeChanged(bool offline);
    /// Technologies were read, added or removed.
    void technologiesChanged();

private:
    void readState();
    void setState(const QString &state);
    void readTechnologies();
    void clearTechnologies();

    QDBusConnection m_bus;
    QVector<NetworkTechnology *> m_technologies;
    bool m_offlineMode = false;

    NetConnmanManagerInterface *m_manager;
    QString m_state;
};
