/*
 * Turns the number of a manifest finding into a message with its level by looking it up in a fixed
 * table.
 */
#include "validator/messages/ManifestMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// A row's position is its id, so new rows go at the end; inserting one earlier would renumber the
// rest.
constexpr MessageTemplate kManifestTable[] = {
    {LogLevel::ERROR, "[manifest] manifest file contains invalid JSON"},
    {LogLevel::WARNING, "[{1}] Unknown manifest key"},
    {LogLevel::ERROR, "[{1}] Manifest key has wrong type"},
    {LogLevel::ERROR, "[manifest] missing minOSVersion field"},
    {LogLevel::ERROR, "[manifest] invalid version in minOSVersion field"},
    {LogLevel::ERROR, "[manifest] package minOSVersion incompatible with this OS version"},
};

} // namespace

Message manifest(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kManifestTable, id, args);
}

} // namespace Validator::Messages
