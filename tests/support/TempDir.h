#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

/// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "talvor-test");
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path &relative) const { return m_path / relative; }

    /// Writes a file (creating its parents) and returns its path.
    std::filesystem::path write(const std::filesystem::path &relative, const std::string &content,
                                std::filesystem::perms perms = std::filesystem::perms(0644)) const;
    /// Reads a whole file below the directory.
    std::string read(const std::filesystem::path &relative) const;

private:
    std::filesystem::path m_path;
};

}  // namespace TestSupport
