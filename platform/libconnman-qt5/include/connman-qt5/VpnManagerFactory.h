#pragma once

class VpnManager;

/// Hands out the process's one VPN manager on the system bus.
class VpnManagerFactory {
public:
    /// Created on first use; it lives as long as the process.
    static VpnManager *createInstance();
};
