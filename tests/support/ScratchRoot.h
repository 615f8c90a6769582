#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <filesystem>
#include <string>

namespace TestSupport {

/// A scratch root file system: a temp folder that PKM_ROOT_FS points at while it lives.
class ScratchRoot : public TempDir {
public:
    explicit ScratchRoot(const std::string &variable = "PKM_ROOT_FS");

    /// A path inside the root, given as the system sees it ("/etc/pkm/pkm.conf").
    std::filesystem::path operator()(const std::filesystem::path &systemPath) const;

private:
    ScopedEnv m_env;
};

}  // namespace TestSupport
