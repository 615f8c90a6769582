#pragma once

#include <QObject>
#include <functional>

namespace Core {

/// What the network monitor reads of the system's network configuration manager. The program uses
/// QtNetwork's; tests install a factory of their own before the monitor is first used.
class NetworkStateSource : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<NetworkStateSource *()>;

    /// A new source from the installed factory, else one over QNetworkConfigurationManager.
    static NetworkStateSource *create();
    static void setFactory(Factory factory);

    ~NetworkStateSource() override;
    virtual bool isOnline() const = 0;
    /// QNetworkConfiguration::BearerType of the default configuration.
    virtual int defaultBearerType() const = 0;

signals:
    /// The online state changed or a configuration was added, changed or removed.
    void changed();
};

} // namespace Core
