/*
 * Turns an id and its arguments into a finding about a desktop file, from its absence or a broken
 * format down to single fields.
 */
#include "validator/messages/DesktopMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// The position of an entry is its id, so reordering would give callers the wrong text.
// X-Tuvo-Application-Type has three entries: an error for kestrane-qml apps, a warning for a wrong
// type elsewhere and an error when it is not declared. The '{2}/{3}' texts take three arguments,
// and the colour one contains a line break, so that finding spans two lines.
constexpr MessageTemplate kDesktopTable[] = {
    {LogLevel::ERROR, "[desktop] Desktop file is missing"},
    {LogLevel::WARNING, "Desktop file is missing, no validation for kestjail section"},
    {LogLevel::ERROR, "[desktop] '{1}' group is disallowed"},
    {LogLevel::ERROR, "[desktop] X-Tuvo-Application-Type must be kvarda-qt5 for kestrane-qml apps"},
    {LogLevel::WARNING, "[desktop] X-Tuvo-Application-Type should be kvarda-qt5 (not a Kvarda app?)"},
    {LogLevel::ERROR, "[desktop] X-Tuvo-Application-Type not declared (use kvarda-qt5 for QML apps)"},
    {LogLevel::ERROR, "[desktop] Missing valid Name declaration inside"},
    {LogLevel::ERROR, "[desktop] Name contains illegal characters"},
    {LogLevel::ERROR, "[desktop] Missing valid Icon declaration inside, must be Icon={1}"},
    {LogLevel::ERROR, "[desktop] Missing valid Exec declaration inside"},
    {LogLevel::ERROR, "[desktop] Missing valid Type declaration inside"},
    {LogLevel::INFO, "[desktop] Application is a QML-only app"},
    {LogLevel::ERROR, "[desktop] invalid field name '{1}' in '{2}' group"},
    {LogLevel::ERROR, "[desktop] invalid value '{1}' in '{2}/{3}' field"},
    {LogLevel::ERROR, "[desktop] invalid value '{1}' in '{2}/{3}' field. \n"
                      "The expected value is a color in hex format (#RRGGBB)."},
    {LogLevel::ERROR, "[desktop] Broken desktop file"},
};

} // namespace

Message desktop(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kDesktopTable, id, args);
}

} // namespace Validator::Messages
