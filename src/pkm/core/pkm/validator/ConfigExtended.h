#pragma once

#include "validator/ConfigRegular.h"

namespace Configuration {

/// The rules of the extended profile: the regular rules plus VPN, QML module and extension locations.
class ConfigExtended : public ConfigRegular {
public:
    ConfigExtended();
    ~ConfigExtended() override = default;

    bool requiresDesktopFile() const override { return false; }
    bool requiresIcons() const override { return false; }
};

} // namespace Configuration
