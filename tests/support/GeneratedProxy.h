#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>

namespace TestSupport {

/// A test's client of a D-Bus object through the proxy glue generated from its interface XML
/// (`Glue` is the generated `<interface>_proxy` class, for interfaces without signals).
template <typename... Glue>
class GeneratedProxy final : public sdbus::ProxyInterfaces<Glue...> {
public:
    GeneratedProxy(sdbus::IConnection &connection, std::string destination, std::string objectPath)
        : sdbus::ProxyInterfaces<Glue...>(connection, std::move(destination), std::move(objectPath))
    {
        this->registerProxy();
    }
    ~GeneratedProxy() { this->unregisterProxy(); }
};

} // namespace TestSupport
