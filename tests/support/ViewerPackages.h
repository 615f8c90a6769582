#pragma once

#include "package/tests/PackageFixtures.h"
#include "support/SignedRpm.h"

#include <filesystem>
#include <map>
#include <string>

namespace TestSupport {

/// The viewer's spec at another version ("2.0" gives "2.0-3").
inline std::string viewerSpecAt(const std::string &version)
{
    std::string spec = kViewerSpec;
    spec.replace(spec.find("Version: 1.0\n"), 13, "Version: " + version + "\n");
    return spec;
}

/// The viewer application of the package tests at another version, signed with a source; each
/// version is built once per test binary.
inline const std::filesystem::path &signedViewer(const std::string &version)
{
    static std::map<std::string, std::filesystem::path> built;
    auto found = built.find(version);
    if (found == built.end())
        found = built.emplace(version, SignedRpm(builtPackage(viewerSpecAt(version))).source().sign()).first;
    return found->second;
}

/// The viewer with a few hundred more data files in one folder, so that making and removing its
/// mappings and deleting a version take long enough to be cut in the middle.
inline const std::filesystem::path &viewerWithManyFiles(const std::string &version)
{
    static std::map<std::string, std::filesystem::path> built;
    auto found = built.find(version);
    if (found == built.end()) {
        std::string spec = viewerSpecAt(version);
        const std::string marker = "printf 'read me\\n' > $d/data/readme.txt\n";
        spec.replace(spec.find(marker), marker.size(),
                     marker + "mkdir -p $d/data/many\nfor i in $(seq 1 300); do echo $i > $d/data/many/f$i; done\n");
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
