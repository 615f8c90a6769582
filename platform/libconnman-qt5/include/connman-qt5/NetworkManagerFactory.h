#pragma once

class NetworkManager;

/// Hands out the process's one network manager on the system bus.
class NetworkManagerFactory {
public:
    /// Created on first use; it lives as long as the process.
    static NetworkManager *createInstance();
};
