/*
 * Turns an id and its arguments into a finding about executables, libraries or the rpath, using a
 * table of severities and texts.
 */
#include "validator/messages/BinaryMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// Entries carry no id of their own, so their order is the numbering that callers rely on: add new
// ones at the end. A missing main() export has both a warning and an error entry, and the id
// decides which applies. Texts with a fixed tag such as [rpath] take no argument; those that start
// with [{1}] need one.
constexpr MessageTemplate kBinaryTable[] = {
    {LogLevel::ERROR, "[binary] Binary does not link to __libc_start_main"},
    {LogLevel::WARNING, "[binary] Binary does not export main() symbol - booster might fail"},
    {LogLevel::ERROR, "[binary] Binary must export main() symbol for booster to work (Q_DECL_EXPORT)"},
    {LogLevel::WARNING, "[rpath] The rpath in binary is empty"},
    {LogLevel::WARNING, "[rpath] This rpath in binary is not allowed"},
    {LogLevel::ERROR, "[rpath] Rpath is missing where it is mandatory"},
    {LogLevel::ERROR, "[binary] Main binary must not exist. Desktop file uses kestrane-qml"},
    {LogLevel::ERROR, "[binary] Main binary must exist, but it is not found"},
    {LogLevel::ERROR, "[{1}] Installation not allowed in this location: bad executable format"},
    {LogLevel::WARNING, "[arch] RPMs containing arch-specific content should not be noarch"},
    {LogLevel::ERROR, "[{1}] Executable has a wrong format or encoding"},
    {LogLevel::ERROR, "[{1}] Executable is in wrong location"},
    {LogLevel::ERROR, "[binary] Main binary must be an executable"},
    {LogLevel::WARNING, "[{1}] Library is unstable or deprecated"},
    {LogLevel::ERROR, "[{1}] Library is not allowed"},
};

} // namespace

Message binary(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kBinaryTable, id, args);
}

} // namespace Validator::Messages
