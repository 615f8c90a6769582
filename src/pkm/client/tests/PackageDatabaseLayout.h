#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace TestSupport {

/// The metadata file that the package manager writes for a package with all six keys.
inline std::string fullMetadata(const std::string &id)
{
    return "[general]\nid=" + id +
           "\nversion=1.2-3\norgname=ru.example\nappname=notes\n"
           "[certificate]\nid=0a1b2c3d\nsubgroup=regular\n";
}

/// Lays a package out as the package database does: <database>/<id>/<version>/ holding the
/// metadata file, and "current" linking to that version. Returns the metadata file's path as
/// seen through "current".
inline std::filesystem::path writeInstalledPackage(const std::filesystem::path &database, const std::string &id,
                                                   const std::string &metadata, const std::string &version = "1.2-3")
{
    const auto base = database / id;
    std::filesystem::create_directories(base / version);
    std::ofstream(base / version / "talvor.pkg") << metadata;
    std::filesystem::create_directory_symlink(version, base / "current");
    return base / "current" / "talvor.pkg";
}

} // namespace TestSupport
