#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

/// Moves the test process (and the programs it starts later) into a mount namespace of its own
/// and lays writable overlays over system directories, so that a test can install into the real
/// /usr or /etc: the changes land in a temporary folder and vanish with the object. Needs root
/// and a kernel that allows mount namespaces and overlays.
class OverlayMounts {
public:
    OverlayMounts() = default;
    OverlayMounts(const OverlayMounts &) = delete;
    OverlayMounts &operator=(const OverlayMounts &) = delete;
    /// Unmounts in reverse order; the process stays in its namespace.
    ~OverlayMounts();

    /// Enters the namespace and overlays each directory. Empty when all is in place, else the
    /// facility the machine refused, for the test's skip message.
    std::string overlay(const std::vector<std::filesystem::path> &directories);

    /// Shows the source folder at the target as well, inside the namespace that overlay() entered
    /// (the target lies on one of its overlays). Empty when done, else the refusal.
    std::string bind(const std::filesystem::path &source, const std::filesystem::path &target);

private:
    std::string mount(const char *source, const std::filesystem::path &target, const char *type,
                      const std::string &options);

    TempDir m_layers{"overlay-mounts"};
    std::vector<std::filesystem::path> m_mounted;
};

} // namespace TestSupport
