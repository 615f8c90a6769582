/*
 * Leaves reuse or replacement of the VpnManager to systemBusInstance.
 */
#include "connman-qt5/VpnManagerFactory.h"

#include "SystemBusInstance.h"
#include "connman-qt5/VpnManager.h"

VpnManager *VpnManagerFactory::createInstance()
{
    return systemBusInstance<VpnManager>();
}
