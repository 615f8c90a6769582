#pragma once

class NetworkManager;

/// Hands out the process's one network manager on the system bus.
class NetworkManagerFactory {
public:
    /// Created on first use on the library's system-bus connection, and anew once that connection
    /// is lost or the system bus's address changed; the previous instance is then deleted.
    static NetworkManager *createInstance();
};
