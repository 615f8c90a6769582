#include "validator/BoundedJson.h"

#include "common/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Validator {

std::optional<std::string> BoundedJson::read(const std::string &path)
{
    const Common::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > maxSize)
        return std::nullopt;
    // One byte more than the file held when measured tells that it grew meanwhile.
    const auto measured = static_cast<std::size_t>(status.st_size);
    std::string text(measured + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + got, text.size() - got);
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    if (got > measured)
        return std::nullopt;
    text.resize(got);
    if (depth(text) > maxDepth)
        return std::nullopt;
    return text;
}

std::size_t BoundedJson::depth(std::string_view text)
{
    std::size_t current = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++current);
        } else if ((c == ']' || c == '}') && current > 0) {
            --current;
        }
    }
    return deepest;
}

} // namespace Validator
