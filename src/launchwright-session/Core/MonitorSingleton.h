#pragma once

#include <QObject>

namespace Core {

class NetworkStateSource;

/// The process's one view of the network: online, and the kind of the default connection.
class MonitorSingleton : public QObject {
    Q_OBJECT
public:
    enum ConnectionType { None = 0, Ethernet = 1, Wifi = 2, Cellular = 3, Bluetooth = 4 };

    static MonitorSingleton *instance();
    /// A monitor over a source of the caller's; the process uses instance().
    explicit MonitorSingleton(NetworkStateSource *source, QObject *parent = nullptr);
    ~MonitorSingleton() override;

    bool isOnline() const { return m_online; }
    int connectionType() const { return m_type; }
    /// The connection type of a QNetworkConfiguration::BearerType value.
    static int connectionTypeForBearer(int bearerType);

    Q_INVOKABLE void update();

signals:
    void stateChanged();

private:
    void scheduleUpdate();

    NetworkStateSource *m_source;
    bool m_updatePending = false;
    bool m_online = false;
    int m_type = None;
};

} // namespace Core
