#include "shadowutils/getdef.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr const char *LoginDefs = "/etc/login.defs";

std::optional<int> number(std::string value)
{
    if (value.size() > 1 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(value.c_str(), &end, 0);
    if (errno != 0 || end == value.c_str() || *end != '\0' || parsed > INT_MAX || parsed < -1)
        return std::nullopt;
    return static_cast<int>(parsed);
}

} // namespace

extern "C" int getdef_num(const char *item, int dflt)
{
    // As the shadow utilities read the file, a later line of an item replaces an earlier one.
    std::optional<std::string> value;
    std::ifstream file(LoginDefs);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string name;
        std::string word;
        if (words >> name && name == item)
            value = words >> word ? word : std::string();
    }
    if (!value)
        return dflt;
    return number(*value).value_or(dflt);
}
