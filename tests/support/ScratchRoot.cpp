/*
 * Ties a temporary folder to an environment variable that names it.
 */
#include "support/ScratchRoot.h"

namespace TestSupport {

ScratchRoot::ScratchRoot(const std::string &variable)
    : TempDir("scratch-root")
    , m_env(variable, path().string())
{
}

std::filesystem::path ScratchRoot::operator()(const std::filesystem::path &systemPath) const
{
    // Joining an absolute path would discard the root, so the leading slash is dropped first.
    return path() / systemPath.relative_path();
}

}  // namespace TestSupport
