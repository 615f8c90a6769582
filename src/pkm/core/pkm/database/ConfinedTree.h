#pragma once

#include "common/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <vector>

namespace Core::PKM {

/// File operations below a trusted base directory that never follow a symbolic link between the
/// base and the entry they act on, so that whoever owns the tree (a user's home) cannot redirect
/// them elsewhere. A link met on the way fails the operation; an entry that is itself a link is
/// handled as the link. Without a base the operations are those of Common::Fs. Failures are
/// Common::Error Filesystem.
class ConfinedTree {
public:
    explicit ConfinedTree(std::filesystem::path base);

    bool exists(const std::filesystem::path &path) const;
    void createDirectories(const std::filesystem::path &path) const;
    /// One rename, after creating the destination's missing parents.
    void move(const std::filesystem::path &from, const std::filesystem::path &to) const;
    /// Removes the entry and everything below it; a link below is removed as a link, never
    /// followed. A missing entry is no failure.
    void removeAll(const std::filesystem::path &path) const;

private:
    std::vector<std::string> elementsOf(const std::filesystem::path &path) const;
    /// The directory of the first `count` elements; an invalid descriptor when one is missing and
    /// `create` is off.
    Common::FileDescriptor openDirectory(const std::vector<std::string> &elements, size_t count, bool create) const;

    std::filesystem::path m_base;
};

} // namespace Core::PKM
