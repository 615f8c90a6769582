/*
 * Declares the D-Bus side of one allow-list: the generated interface's getters and setters,
 * overridden to work on a Whitelist owned elsewhere.
 */
#pragma once

#include "Rule.h"

#include <ru.talvoros.DevicePortgate1.UsbManager_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace DevicePortgate {

class Whitelist;

/// Publishes one allow-list's "Enabled" and "Whitelist" properties; only root may write them.
class WhitelistAdaptor final
    : public sdbus::AdaptorInterfaces<ru::talvoros::DevicePortgate1::UsbManager_adaptor, sdbus::Properties_adaptor> {
public:
    WhitelistAdaptor(sdbus::IConnection &connection, std::string objectPath, DevicePortgate::Whitelist &whitelist);
    ~WhitelistAdaptor();

private:
    bool Enabled() override;
    void Enabled(const bool &value) override;
    std::vector<std::map<uint32_t, std::vector<std::string>>> Whitelist() override;
    void Whitelist(const std::vector<std::map<uint32_t, std::vector<std::string>>> &value) override;

    // Throws AccessDenied unless the request being handled comes from uid 0; each setter calls it
    // before anything else.
    void checkWriter() const;
    void announce(const char *property);

    // Not owned; must outlive the adaptor.
    DevicePortgate::Whitelist &m_whitelist;
};

} // namespace DevicePortgate
