/*
 * Builds findings about bad keys and values in the capabilities group. The texts equal the first
 * two attestation ones, and the value finding names the key but not the group.
 */
#include "validator/messages/CapabilitiesMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

constexpr MessageTemplate kCapabilitiesTable[] = {
    {LogLevel::ERROR, "[desktop] invalid key '{1}' in '{2}' group"},
    {LogLevel::ERROR, "[desktop] invalid value '{1}' for '{2}' key"},
};

} // namespace

Message capabilities(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kCapabilitiesTable, id, args);
}

} // namespace Validator::Messages
