#pragma once

#include "support/ScratchRoot.h"

#include <filesystem>
#include <string>

namespace TestSupport {

/// A scratch root with the platform files that validation reads: an os-release and a
/// developer-mode file that enables validation.
class ValidationRoot : public ScratchRoot {
public:
    static constexpr const char *kDeveloperModeFile = "var/lib/developer-moded/developer-moded.conf";

    ValidationRoot()
    {
        write("etc/os-release", "NAME=Talvor\nVERSION_ID=5.1.0.1\n");
        setDeveloperMode("[developermode]\nvalidationEnabled=true\n");
    }

    void setDeveloperMode(const std::string &content) const { write(kDeveloperModeFile, content); }
    void removeDeveloperMode() const { std::filesystem::remove(path() / kDeveloperModeFile); }
};

} // namespace TestSupport
