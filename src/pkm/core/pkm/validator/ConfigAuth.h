#pragma once

#include "validator/ConfigExtended.h"

namespace Configuration {

/// The rules of the auth profile: the extended rules plus the authentication service's permissions.
class ConfigAuth : public ConfigExtended {
public:
    ConfigAuth();
    ~ConfigAuth() override = default;

    bool requiresDesktopFile() const override { return false; }
    bool requiresIcons() const override { return false; }
};

} // namespace Configuration
