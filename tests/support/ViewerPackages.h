#pragma once

#include "package/tests/PackageFixtures.h"
#include "support/SignedRpm.h"

#include <filesystem>
#include <map>
#include <string>

namespace TestSupport {

/// The viewer application of the package tests at another version ("2.0" gives "2.0-3"), signed
/// with a source; each version is built once per test binary.
inline const std::filesystem::path &signedViewer(const std::string &version)
{
    static std::map<std::string, std::filesystem::path> built;
    auto found = built.find(version);
    if (found == built.end()) {
        std::string spec = kViewerSpec;
        spec.replace(spec.find("Version: 1.0\n"), 13, "Version: " + version + "\n");
        found = built.emplace(version, SignedRpm(builtPackage(spec)).source().sign()).first;
    }
    return found->second;
}

/// The version directory that the installed viewer's program is mapped from.
inline std::string mappedVersion(const std::filesystem::path &root)
{
    const auto program = std::filesystem::canonical(root / "usr/bin/ru.example.viewer");
    return program.parent_path().parent_path().filename().string();
}

} // namespace TestSupport
