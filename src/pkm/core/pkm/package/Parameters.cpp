#include "package/Parameters.h"

#include "foundation/Error.h"

#include <string_view>

namespace Core::PKM {
namespace {

constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);
constexpr std::string_view kBlanks = " \t\v\f";

// Control characters written as escapes, so that a refused key cannot forge log lines.
std::string printableKey(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        if (c == '\r')
            result += "\\r";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\0')
            result += "\\0";
        else
            result += c;
    }
    return result;
}

bool hasBlankEnds(std::string_view name)
{
    return kBlanks.find(name.front()) != std::string_view::npos || kBlanks.find(name.back()) != std::string_view::npos;
}

// What one line of the metadata file can hold and read back as the same name: the INI reader trims
// blanks, ends a section name at the first "]", splits a key at the first "=" and takes lines that
// begin with "[", ";" or "#" for sections and comments.
bool isSectionName(std::string_view name)
{
    return !name.empty() && name.find_first_of(kLineBreaksAndNul) == std::string_view::npos &&
           name.find(']') == std::string_view::npos && !hasBlankEnds(name);
}

bool isKeyName(std::string_view name)
{
    return !name.empty() && name.find_first_of(kLineBreaksAndNul) == std::string_view::npos &&
           name.find_first_of("=.") == std::string_view::npos &&
           std::string_view("[;#").find(name.front()) == std::string_view::npos && !hasBlankEnds(name);
}

[[noreturn]] void refuseParameter(const std::string &message)
{
    throw Common::Error(Common::make_error_code(Common::ErrorCode::InvalidArguments), message);
}

// A stored record that reads back differently counts as corrupted, and the database then removes
// the package: refuse such entries before anything is stored.
void checkExtraDatabaseData(const Parameters::ExtraDatabaseData &data)
{
    for (const auto &[key, value] : data) {
        const auto dot = key.find('.');
        const std::string_view name(key);
        if (dot == std::string::npos || !isSectionName(name.substr(0, dot)) || !isKeyName(name.substr(dot + 1)))
            refuseParameter("Extra database data key is not a section.key name: " + printableKey(key));
        if (value.find_first_of(kLineBreaksAndNul) != std::string::npos)
            refuseParameter("Extra database data value of " + key + " holds a line break or NUL");
    }
}

} // namespace

Parameters Parameters::withShowPrompt(bool showPrompt) const
{
    Parameters copy = *this;
    copy.m_showPrompt = showPrompt;
    return copy;
}

Parameters Parameters::withShowNotifications(bool showNotifications) const
{
    Parameters copy = *this;
    copy.m_showNotifications = showNotifications;
    return copy;
}

Parameters Parameters::withKeepUserData(bool keepUserData) const
{
    Parameters copy = *this;
    copy.m_keepUserData = keepUserData;
    return copy;
}

Parameters Parameters::withExtraDatabaseData(ExtraDatabaseData data) const
{
    checkExtraDatabaseData(data);
    Parameters copy = *this;
    copy.m_extraDatabaseData = std::move(data);
    return copy;
}

Parameters Parameters::withOverrideSource(PackageSource source) const
{
    Parameters copy = *this;
    copy.m_overrideSource = std::move(source);
    return copy;
}

Parameters Parameters::withMergedExtraDatabaseData(const ExtraDatabaseData &data) const
{
    checkExtraDatabaseData(data);
    Parameters copy = *this;
    copy.m_extraDatabaseData.insert(data.begin(), data.end());
    return copy;
}

} // namespace Core::PKM
