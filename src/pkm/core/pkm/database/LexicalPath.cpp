#include "database/LexicalPath.h"

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

fs::path normalised(const fs::path &path)
{
    fs::path normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

} // namespace

bool isWithin(const fs::path &path, const fs::path &directory)
{
    const fs::path relative = normalised(path).lexically_relative(normalised(directory));
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool isSameLocation(const fs::path &first, const fs::path &second)
{
    return normalised(first) == normalised(second);
}

} // namespace Core::PKM
