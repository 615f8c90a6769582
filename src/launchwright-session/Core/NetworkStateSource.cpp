/*
 * Chooses where the network state comes from: an installed factory if there is one, otherwise Qt's
 * bearer management. The Qt source forwards four manager signals as the single changed() and asks
 * the manager afresh at each read, so it caches nothing itself. Installing a factory affects only
 * later create() calls.
 */
#include "NetworkStateSource.h"

#include <QNetworkConfigurationManager>

namespace Core {
namespace {

NetworkStateSource::Factory &factory()
{
    // Built on first use, so setFactory() works even during another file's static initialisation.
    static NetworkStateSource::Factory installed;
    return installed;
}

// The bearer API is deprecated in Qt 5.15 but is still what tells the kind of the default connection.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

class QtNetworkStateSource final : public NetworkStateSource {
public:
    QtNetworkStateSource()
    {
        connect(&m_manager, &QNetworkConfigurationManager::onlineStateChanged, this, &NetworkStateSource::changed);
        connect(&m_manager, &QNetworkConfigurationManager::configurationAdded, this, &NetworkStateSource::changed);
        connect(&m_manager, &QNetworkConfigurationManager::configurationChanged, this, &NetworkStateSource::changed);
        connect(&m_manager, &QNetworkConfigurationManager::configurationRemoved, this, &NetworkStateSource::changed);
    }

    bool isOnline() const override { return m_manager.isOnline(); }
    int defaultBearerType() const override { return m_manager.defaultConfiguration().bearerType(); }

private:
    QNetworkConfigurationManager m_manager;
};

QT_WARNING_POP

} // namespace

NetworkStateSource *NetworkStateSource::create()
{
    // An empty function, whether never set or set back to empty, selects the Qt source.
    if (factory())
        return factory()();
    return new QtNetworkStateSource;
}

void NetworkStateSource::setFactory(Factory installed)
{
    factory() = std::move(installed);
}

NetworkStateSource::~NetworkStateSource() = default;

} // namespace Core
