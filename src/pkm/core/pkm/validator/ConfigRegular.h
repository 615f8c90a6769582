#pragma once

#include "validator/ConfigBase.h"

namespace Configuration {

/// The rules of the regular profile, and the starting point of every other profile.
class ConfigRegular : public ConfigBase {
public:
    ConfigRegular();
    ~ConfigRegular() override = default;

    bool requiresDesktopFile() const override { return true; }
    bool requiresIcons() const override { return true; }
};

} // namespace Configuration
