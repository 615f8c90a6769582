/*
 * Recognises application ids by comparing characters with fixed ASCII ranges, so the locale has no
 * influence on the result.
 */
#include "core/ApplicationId.h"

#include <algorithm>

namespace Setguard::Core {
namespace {

bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isOrganisationChar(char c)
{
    return isLower(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
}

bool isNameChar(char c)
{
    return isLower(c) || isUpper(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
}

bool isNameStart(char c)
{
    return isLower(c) || isUpper(c) || c == '_' || c == '-';
}

} // namespace

bool isApplicationId(std::string_view text)
{
    // Every character must fit the name, and some dot must split an organisation from a name.
    if (!std::all_of(text.begin(), text.end(), isNameChar))
        return false;
    // The bounds leave a character on each side of the dot, so texts shorter than three fail. Each
    // step checks the character before the dot, so the whole organisation is checked by the time a
    // split is accepted: "a.1.b" is refused at its first dot, where the name would start with a
    // digit, and accepted at its second.
    for (std::size_t dot = 1; dot + 1 < text.size(); ++dot) {
        if (!isOrganisationChar(text[dot - 1]))
            return false;
        if (text[dot] == '.' && isNameStart(text[dot + 1]))
            return true;
    }
    return false;
}

} // namespace Setguard::Core
