#pragma once

#include <cstdint>
#include <string>

namespace Core::PKM {

/// The version of a web-application package, "major.minor.patch-release" (release never 0), and
/// the step from one upgrade to the next.
class PwaPackageVersion {
public:
    /// Throws Common::Error BadPackageVersion for any other text.
    explicit PwaPackageVersion(const std::string &text);

    /// Counts on with carry: the release restarts at 1, the other numbers at 0. Throws Common::Error
    /// Internal when every number is at its largest.
    PwaPackageVersion &increment();
    std::string toString() const;

    uint64_t major() const { return m_major; }
    uint64_t minor() const { return m_minor; }
    uint64_t patch() const { return m_patch; }
    uint64_t release() const { return m_release; }

private:
    uint64_t m_major = 0;
    uint64_t m_minor = 0;
    uint64_t m_patch = 0;
    uint64_t m_release = 0;
};

} // namespace Core::PKM
