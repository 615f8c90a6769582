#include "connman-qt5/VpnManagerFactory.h"

#include "connman-qt5/VpnManager.h"

VpnManager *VpnManagerFactory::createInstance()
{
    static VpnManager *const instance = new VpnManager(QDBusConnection::systemBus());
    return instance;
}
