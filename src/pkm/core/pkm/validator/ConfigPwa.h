#pragma once

#include "validator/ConfigRegular.h"

namespace Configuration {

/// The rules of generated web applications: the regular rules plus the web runner permission.
class ConfigPwa : public ConfigRegular {
public:
    ConfigPwa();
    ~ConfigPwa() override = default;

    bool requiresDesktopFile() const override { return true; }
    bool requiresIcons() const override { return true; }
};

} // namespace Configuration
