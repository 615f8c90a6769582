#pragma once

#include "validator/ConfigRegular.h"

namespace Configuration {

/// The rules of the system-application profile: the regular rules plus two permissions.
class ConfigSystemApp : public ConfigRegular {
public:
    ConfigSystemApp();
    ~ConfigSystemApp() override = default;

    bool requiresDesktopFile() const override { return true; }
    bool requiresIcons() const override { return true; }
};

} // namespace Configuration
