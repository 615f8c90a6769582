#pragma once

#include <filesystem>

/// Where a path lies, decided on its text alone (after "." and ".." are resolved), so that a
/// decision never depends on links an untrusted party may have placed.
namespace Core::PKM {

/// A path in its lexical normal form, "." and ".." resolved and no trailing "/", made once so
/// that placing it against many others costs little.
class LexicalPath {
public:
    explicit LexicalPath(const std::filesystem::path &path);

    /// True when this path names something strictly inside the directory.
    bool isWithin(const LexicalPath &directory) const;
    /// True when both name the same place; a trailing "/" does not count.
    bool operator==(const LexicalPath &other) const { return m_normal == other.m_normal; }

private:
    std::filesystem::path m_normal;
    /// Absolute, with single separators and no "." or "..": compared as text.
    bool m_plain;
};

} // namespace Core::PKM
