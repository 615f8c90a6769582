#pragma once

#include "foundation/Rpm.h"

#include <filesystem>
#include <rpm/rpmtag.h>
#include <string>
#include <vector>

namespace Common::Rpm {

/// A header of a package file or of an installed-package record. Copies share the librpm objects.
class Reader {
public:
    /// Reads the header of a package file; the file stays open at the start of the payload.
    static Reader fromFile(const std::filesystem::path &path);

    /// A reader over a header that the database iterator owns and keeps valid during one call.
    explicit Reader(Header borrowed);

    HeaderHandle header() const { return m_header; }
    const FileHandle &file() const { return m_file; }

    /// The string value of a tag; throws BadPackageFileFormat when absent or not a string.
    std::string stringTag(rpmTagVal tag) const;
    std::string stringTag(rpmTagVal tag, const std::string &fallback) const;
    bool hasTag(rpmTagVal tag) const;
    /// The names of the dependencies of a dependency tag, without version constraints.
    std::vector<std::string> dependencies(rpmTagVal tag) const;

private:
    Reader(FileHandle file, HeaderHandle header);

    FileHandle m_file;
    HeaderHandle m_header;
};

} // namespace Common::Rpm
