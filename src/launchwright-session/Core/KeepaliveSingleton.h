#pragma once

class BackgroundActivity;

namespace Core {

/// Holds the device awake while at least one reference is taken.
class KeepaliveSingleton {
public:
    static KeepaliveSingleton *instance();

    void addKeepalive();
    void removeKeepalive();

private:
    KeepaliveSingleton();

    BackgroundActivity *m_activity;
    int m_count = 0;
};

} // namespace Core
