#pragma once

#include "foundation/Rpm.h"
#include "foundation/RpmReader.h"

#include <filesystem>
#include <functional>

namespace Common::Rpm {

/// A forward visit of a header's file list; the payload is not touched.
class FileIterator {
public:
    /// One file of the list.
    struct Entry {
        EntryType type = EntryType::File;
        std::filesystem::path path; ///< absolute, as the package names it
        /// Symlink: the link's text; Hardlink: the path of the member of its set that is
        /// delivered as File; empty otherwise.
        std::filesystem::path linkTarget;
        unsigned permissions = 0; ///< mode & 0777; meaningful for Directory and File
        bool imaSigned = false;
    };
    using Visitor = std::function<bool(const Entry &)>;

    explicit FileIterator(const Reader &reader);
    explicit FileIterator(const std::filesystem::path &packagePath);

    /// Visits the files in header order until the visitor returns true. Device nodes, pipes
    /// and sockets are skipped with a warning.
    void forEach(const Visitor &visit);

private:
    Reader m_reader;
    FilesHandle m_files;
    IteratorHandle m_iterator;
};

} // namespace Common::Rpm
