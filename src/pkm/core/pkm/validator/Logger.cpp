/*
 * Turns a message id into one styled line on standard error and keeps the state that the verdict
 * is read from. A message passes through `build`, then `record`, which updates the markers and
 * drops repeats, then `print`. The flags are a separate table, filled once by the constructor and
 * afterwards only changed in place.
 */
#include "validator/Logger.h"

#include <iostream>

namespace Validator {
namespace {

// Must stay one above the highest `Flag` value, 13: a key that the constructor does not enter can
// be neither set nor read.
constexpr unsigned kFlagCount = 14;
constexpr const char *kReset = "\033[m";

struct LevelStyle {
    const char *colour;
    const char *prefix;
};

// Indexed by LogLevel; the tabs line the texts up in one column.
constexpr LevelStyle kStyles[] = {
    {"\033[33m", "(WARNING)\t"},
    {"\033[31m", "(ERROR)\t\t"},
    {"\033[31m", "(CRITICAL)\t"},
    {"\033[1m", "(INFO)\t\t"},
};

Message fallbackMessage()
{
    return {LogLevel::INFO, "[validator] Error while construct message"};
}

} // namespace

Logger::Logger()
{
    for (unsigned key = 0; key < kFlagCount; ++key)
        m_flags.emplace(key, false);
}

Message Logger::build(MessageBuilder builder, unsigned id, const std::vector<std::string_view> &args)
{
    try {
        return builder(id, std::vector<std::string>(args.begin(), args.end()));
    } catch (...) {
        return fallbackMessage();
    }
}

void Logger::record(const Message &message)
{
    // The markers are set before the duplicate test, so an error repeated after `resetStatus`
    // still counts although it is not printed again.
    if (message.level == LogLevel::CRITICAL)
        m_hasCriticals = true;
    if (message.level == LogLevel::ERROR)
        m_hasErrors = true;
    if (!m_printed.insert(message).second)
        return;
    print(message);
}

void Logger::print(const Message &message)
{
    const auto index = static_cast<unsigned>(message.level);
    // A level without a style is dropped silently instead of reading past the table.
    if (index >= std::size(kStyles))
        return;
    const LevelStyle &style = kStyles[index];
    std::string line = s_colored ? std::string(style.colour) + style.prefix + kReset : std::string(style.prefix);
    line += message.text;
    line += '\n';
    std::cerr << line << std::flush;
}

void Logger::resetStatus()
{
    m_hasErrors = false;
    m_hasCriticals = false;
}

void Logger::setColored(bool colored)
{
    s_colored = colored;
}

void Logger::setFlag(const unsigned &key, bool value)
{
    const auto flag = m_flags.find(key);
    if (flag == m_flags.end()) {
        std::cerr << "[validator] Unable to set flag with key: \"" << key << "\"\n" << std::flush;
        return;
    }
    flag->second = value;
}

bool Logger::getFlag(const unsigned &key) const
{
    const auto flag = m_flags.find(key);
    if (flag == m_flags.end()) {
        std::cerr << "[validator] Unable to get flag with key: \"" << key << "\"\n" << std::flush;
        return false;
    }
    return flag->second;
}

} // namespace Validator
