/*
 * Builds the single finding about an invalid managed-configuration parameter file; the one
 * argument fills the bracketed tag, and the id still goes through the table lookup.
 */
#include "validator/messages/ConfigurationParameterFileMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kConfigurationParameterFileTable[] = {
    {LogLevel::ERROR, "[{1}] Configuration parameter file for managed configuration is invalid"},
};

} // namespace

Message configurationParameterFile(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kConfigurationParameterFileTable, id, args);
}

} // namespace Validator::Messages
