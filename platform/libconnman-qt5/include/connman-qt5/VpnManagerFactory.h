#pragma once

class VpnManager;

/// Hands out the process's one VPN manager on the system bus.
class VpnManagerFactory {
public:
    /// Created on first use on the library's system-bus connection, and anew once that connection
    /// is lost or the system bus's address changed; the previous instance is then deleted.
    static VpnManager *createInstance();
};
