#pragma once

namespace Setguard::Core {

/// Base of every D-Bus object of the daemon: an activity flag that each method call sets and that
/// only the idle timer reads and clears.
class IObservable {
public:
    virtual ~IObservable() = default;

    void markActive() { m_active = true; }
    void clearActive() { m_active = false; }
    bool isActive() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace Setguard::Core
