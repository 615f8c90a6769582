/*
 * Creates a uniquely named folder, writes and reads files below it, and on destruction resets
 * folder modes before deleting the tree.
 */
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

// Makes everything below `path` removable again, whatever modes a test left behind.
void makeRemovable(const fs::path &path)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // This happens before increment() descends, so a folder left with mode 0000 can still be
        // entered. Links are left out because chmod() would change their target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
}

}  // namespace

TempDir::TempDir(const std::string &prefix)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = buffer.data();
    ::chmod(m_path.c_str(), 0755);
}

TempDir::~TempDir()
{
    // The walk visits only what is below the folder, so the folder's own mode is reset first.
    std::error_code ec;
    ::chmod(m_path.c_str(), 0700);
    makeRemovable(m_path);
    fs::remove_all(m_path, ec);
}

fs::path TempDir::write(const fs::path &relative, const std::string &content, fs::perms perms) const
{
    const fs::path target = m_path / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Closing flushes the buffer, so a full disk shows up in this check.
    if (!out)
        throw std::runtime_error("couldn't write " + target.string());
    // Set last, so that a read-only mode doesn't block the writing, and the umask doesn't alter
    // the result.
    fs::permissions(target, perms);
    return target;
}

std::string TempDir::read(const fs::path &relative) const
{
    std::ifstream in(m_path / relative, std::ios::binary);
    if (!in)
        throw std::runtime_error("couldn't read " + (m_path / relative).string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace TestSupport
