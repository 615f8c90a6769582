/*
 * Builds findings about intents, background tasks, their permissions and their conditions; every
 * entry is an error.
 */
#include "validator/messages/IntentsMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// The order fixes the ids, so new entries belong at the end. Malformed specifications and unknown
// names have separate texts, for conditions as for intents. The last entry needs two arguments,
// the condition and its subtype, while the BaseTask one needs none; only the first text carries
// the [desktop] tag.
constexpr MessageTemplate kIntentsTable[] = {
    {LogLevel::ERROR, "[desktop] Key '{1}' disallowed for background tasks"},
    {LogLevel::ERROR, "Invalid intent specification: {1}"},
    {LogLevel::ERROR, "Missing intent name: {1}"},
    {LogLevel::ERROR, "Non standard intent name: {1}"},
    {LogLevel::ERROR, "Unknown intent flag: {1}"},
    {LogLevel::ERROR, "Invalid background task specification: {1}"},
    {LogLevel::ERROR, "Unsupported background task type: {1}"},
    {LogLevel::ERROR, "Invalid characters in executable name: {1}"},
    {LogLevel::ERROR, "Executable missing or in wrong path: {1}"},
    {LogLevel::ERROR, "Permission not allowed for tasks: {1}"},
    {LogLevel::ERROR, "BaseTask permission is implicit, please remove it"},
    {LogLevel::ERROR, "Task permission needs to be in application too: {1}"},
    {LogLevel::ERROR, "Invalid condition specification: {1}"},
    {LogLevel::ERROR, "Unknown task condition: {1}"},
    {LogLevel::ERROR, "Unknown {1} condition subtype: {2}"},
};

} // namespace

Message intents(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kIntentsTable, id, args);
}

} // namespace Validator::Messages
