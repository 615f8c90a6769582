#pragma once

#include "foundation/Rpm.h"
#include "foundation/RpmFileIterator.h"
#include "foundation/RpmReader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace Common::Rpm {

/// A forward visit of a package file's payload archive that hands out each file's content.
class ExtractFileIterator {
public:
    /// One payload entry; usable wherever a file-list entry is expected.
    struct Entry : FileIterator::Entry {
        IteratorHandle content; ///< set for File entries only
        int index = -1;         ///< the file's index in the header's file list
        /// The package file's length. The header declares each content size before anything is
        /// verified, so no more than this is reserved ahead of reading.
        std::uint64_t packageSize = 0;

        // The content operations are valid only inside the call that received the entry;
        // afterwards the archive has moved on.
        void skipContent() const;
        std::vector<char> readContent() const;
        /// Creates or truncates the file; on failure what was written stays.
        void writeContentTo(const std::filesystem::path &path) const;
        /// Writes into a file the caller has opened; path names it in messages. Each piece
        /// is shown to the observer, when there is one, as it is written.
        using ContentObserver = std::function<void(const char *data, std::size_t size)>;
        void writeContentTo(int descriptor, const std::filesystem::path &path,
                            const ContentObserver &observer = {}) const;
        /// Hands the content over in pieces of at most a read's size, each its own buffer, the last
        /// one marked; an empty file gives one empty last piece.
        using ChunkSink = std::function<void(std::vector<char> &&chunk, bool last)>;
        void readChunks(const ChunkSink &sink) const;
    };
    using Visitor = std::function<bool(const Entry &)>;

    explicit ExtractFileIterator(const std::filesystem::path &packagePath);

    /// Visits the payload in archive order until the visitor returns true. A file is followed
    /// at once by the other members of its hard-link set; a truncated or damaged payload
    /// throws BadPackageFileFormat rather than ending the visit early.
    void forEach(const Visitor &visit);

private:
    bool deliverFile(Entry &entry, const Visitor &visit);

    Reader m_reader;
    std::uint64_t m_packageSize;
    FilesHandle m_files;
    IteratorHandle m_archive;
};

} // namespace Common::Rpm
