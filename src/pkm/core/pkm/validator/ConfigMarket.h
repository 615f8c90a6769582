#pragma once

#include "validator/ConfigRegular.h"

namespace Configuration {

/// The rules of the market profile: the regular rules plus trusted-source certificates.
class ConfigMarket : public ConfigRegular {
public:
    ConfigMarket();
    ~ConfigMarket() override = default;

    bool requiresDesktopFile() const override { return true; }
    bool requiresIcons() const override { return true; }
};

} // namespace Configuration
