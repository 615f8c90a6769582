#pragma once

#include "common/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace Core::PKM {

/// The icon and data files of a web application, read with the file access rights of the user who
/// asked for it. A plain file is a regular file without any execute bit; it is checked on its
/// opened descriptor, and no symbolic link is followed at an icon or inside the data tree.
class PwaSourceFiles {
public:
    struct DataEntry {
        std::filesystem::path path;     ///< the listed directory joined with the relative path
        std::filesystem::path relative; ///< below the listed directory
        bool plain = false;
    };

    explicit PwaSourceFiles(uint32_t userId);

    /// The opened icon; nothing (the icon is skipped) when the path names no plain file. Throws
    /// Common::Error Filesystem for an icon the user may not read.
    std::optional<Common::FileDescriptor> openIcon(const std::filesystem::path &path) const;

    /// Every entry below the directory, each directory before its content, in the file system's
    /// order; the directory stays open for openData. Throws Common::Error Filesystem "Couldn't read
    /// directory: <directory>" for a tree the user may not read in full or that holds a dangling
    /// link.
    std::vector<DataEntry> listData(const std::filesystem::path &directory);
    /// Opens a plain file of the listing again, through the listed directory and without following
    /// links. Throws Common::Error Filesystem when it is no plain file any more.
    Common::FileDescriptor openData(const DataEntry &entry) const;

private:
    uint32_t m_userId;
    Common::FileDescriptor m_dataRoot;
};

/// Copies an open regular file's content, permission bits and extended attributes to a new file at
/// `to`; `from` names the source in messages. Throws Common::Error Filesystem and leaves nothing
/// at `to` when a step fails.
void copyOpenedFile(const Common::FileDescriptor &source, const std::filesystem::path &from,
                    const std::filesystem::path &to);

} // namespace Core::PKM
