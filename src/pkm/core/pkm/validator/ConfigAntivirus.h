#pragma once

#include "validator/ConfigRegular.h"

namespace Configuration {

/// The rules of the antivirus profile: no desktop file required, icons still checked.
class ConfigAntivirus : public ConfigRegular {
public:
    ConfigAntivirus();
    ~ConfigAntivirus() override = default;

    bool requiresDesktopFile() const override { return false; }
    bool requiresIcons() const override { return true; }
};

} // namespace Configuration
