/*
 * Builds the single icon finding, an error whose one argument fills the bracketed tag at the start
 * of the text.
 */
#include "validator/messages/IconMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kIconTable[] = {
    {LogLevel::ERROR, "[{1}] Icon not found or file resolution is incorrect"},
};

} // namespace

Message icon(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kIconTable, id, args);
}

} // namespace Validator::Messages
