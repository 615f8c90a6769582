/*
 * Builds the findings that concern the package as a whole, such as install locations, architecture
 * and debug files. Only the location and hardcoded path texts take an argument, which fills their
 * tag.
 */
#include "validator/messages/GeneralMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kGeneralTable[] = {
    {LogLevel::ERROR, "[{1}] Installation not allowed in this location"},
    {LogLevel::WARNING, "[arch] QML-only RPMs should be noarch"},
    {LogLevel::ERROR, "[debug] Debug symbols or sources must not be included"},
    {LogLevel::ERROR, "[/usr/bin] Direct package ownership of /usr/bin is disallowed"},
    {LogLevel::ERROR, "[{1}] Hardcoded path found"},
};

} // namespace

Message general(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kGeneralTable, id, args);
}

} // namespace Validator::Messages
