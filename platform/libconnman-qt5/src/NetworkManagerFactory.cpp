/*
 * Leaves reuse or replacement of the NetworkManager to systemBusInstance.
 */
#include "connman-qt5/NetworkManagerFactory.h"

#include "SystemBusInstance.h"
#include "connman-qt5/NetworkManager.h"

NetworkManager *NetworkManagerFactory::createInstance()
{
    return systemBusInstance<NetworkManager>();
}
