#pragma once

#include "validator/ConfigExtended.h"

namespace Configuration {

/// The rules of the MDM profile: the extended rules plus device management, which needs "mdm-client".
class ConfigMDM : public ConfigExtended {
public:
    ConfigMDM();
    ~ConfigMDM() override = default;

    bool requiresDesktopFile() const override { return false; }
    bool requiresIcons() const override { return false; }
};

} // namespace Configuration
