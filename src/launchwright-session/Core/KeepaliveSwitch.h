#pragma once

namespace Core {

/// One holder's share of the device keep-alive: at most one reference, given back on destruction.
class KeepaliveSwitch {
public:
    KeepaliveSwitch() = default;
    KeepaliveSwitch(const KeepaliveSwitch &) = delete;
    KeepaliveSwitch &operator=(const KeepaliveSwitch &) = delete;
    ~KeepaliveSwitch();

    void enable();
    void disable();
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
};

} // namespace Core
