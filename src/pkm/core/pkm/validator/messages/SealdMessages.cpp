/*
 * Maps the two findings on the seald configuration file to error messages through the shared table
 * lookup.
 */
#include "validator/messages/SealdMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kSealdTable[] = {
    {LogLevel::ERROR, "[seald] seald configuration file mismatching package content"},
    {LogLevel::ERROR, "[seald] seald configuration file contains invalid JSON"},
};

} // namespace

// Neither row has a placeholder, so args may be empty.
Message seald(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kSealdTable, id, args);
}

} // namespace Validator::Messages
