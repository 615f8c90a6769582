#include "connman-qt5/NetworkManagerFactory.h"

#include "connman-qt5/NetworkManager.h"

NetworkManager *NetworkManagerFactory::createInstance()
{
    static NetworkManager *const instance = new NetworkManager(QDBusConnection::systemBus());
    return instance;
}
