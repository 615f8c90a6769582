#pragma once

#include <string>

namespace Setguard::DBus::Application {

/// The per-application objects on the bus, one per managed application.
class IObjectRegistry {
public:
    virtual ~IObjectRegistry() = default;

    /// Serves an object for the application and has the idle timer watch it.
    virtual void add(const std::string &applicationId) = 0;
    /// Takes the application's object off the idle timer's watch, then off the bus.
    virtual void remove(const std::string &applicationId) = 0;
    /// Emits "ConfigurationChanged" from the application's object; Error NotConfigurable when it
    /// has none.
    virtual void emitConfigurationChanged(const std::string &applicationId) = 0;
};

} // namespace Setguard::DBus::Application
