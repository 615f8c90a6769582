/*
 * Loads a file as text and passes it on only when its size and bracket nesting stay within the
 * limits. Nesting is measured in one flat scan without recursion, so a deeply nested document
 * costs no stack here.
 */
#include "validator/BoundedJson.h"

#include "common/BoundedFile.h"

#include <algorithm>

namespace Validator {

std::optional<std::string> BoundedJson::read(const std::string &path)
{
    std::optional<std::string> text = Common::readRegularFile(path, maxSize, Common::Links::Refuse);
    // A depth of exactly 32 still passes; 33 is refused.
    if (text && depth(*text) > maxDepth)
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
            // The character after a backslash is skipped whatever it is, so the quote in \" does
            // not end the string and later brackets stay uncounted.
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
            // The peak is kept apart from the running level: "[{}]" ends at level 0 but yields 2.
            deepest = std::max(deepest, ++current);
        } else if ((c == ']' || c == '}') && current > 0) {
            // Guarded by current > 0, because an unmatched closing bracket would wrap the unsigned
            // counter to a huge value.
            --current;
        }
    }
    return deepest;
}

} // namespace Validator
