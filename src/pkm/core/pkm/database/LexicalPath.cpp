#include "database/LexicalPath.h"

#include <algorithm>
#include <string_view>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// Absolute, with single separators, no "." or ".." and no trailing "/": what the paths of
// installed files and of mapping targets nearly always are, and their own normal form.
bool isPlainAbsolute(std::string_view text)
{
    if (!text.starts_with('/'))
        return false;
    if (text.size() == 1)
        return true;
    for (std::size_t start = 1; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view name = text.substr(start, end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}

fs::path normalised(const fs::path &path)
{
    if (isPlainAbsolute(path.native()))
        return path;
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

} // namespace

LexicalPath::LexicalPath(const fs::path &path)
    : m_normal(normalised(path))
    , m_plain(isPlainAbsolute(m_normal.native()))
{
}

bool LexicalPath::isWithin(const LexicalPath &directory) const
{
    // Inside is then below the directory's text, at a separator.
    if (m_plain && directory.m_plain) {
        const std::string &path = m_normal.native();
        const std::string &base = directory.m_normal.native();
        return path.size() > base.size() && path.starts_with(base) &&
               (base.size() == 1 || path[base.size()] == '/');
    }
    const fs::path relative = m_normal.lexically_relative(directory.m_normal);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

} // namespace Core::PKM
