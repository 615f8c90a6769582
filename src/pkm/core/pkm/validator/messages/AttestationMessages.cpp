/*
 * Holds the texts and severities for bad keys, bad values and missing keys in the attestation
 * group, and builds a message from the entry that the id selects.
 */
#include "validator/messages/AttestationMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kAttestationTable[] = {
    {LogLevel::ERROR, "[desktop] invalid key '{1}' in '{2}' group"},
    {LogLevel::ERROR, "[desktop] invalid value '{1}' for '{2}' key"},
    {LogLevel::ERROR, "[desktop] no key '{1}' in '{2}' group"},
};

} // namespace

Message attestation(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kAttestationTable, id, args);
}

} // namespace Validator::Messages
