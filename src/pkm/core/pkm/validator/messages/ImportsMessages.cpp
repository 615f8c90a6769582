/*
 * Builds findings about imported QML modules from a table indexed by id.
 */
#include "validator/messages/ImportsMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// The text for a disallowed import stands here twice, under two ids. Removing the earlier one
// would shift the ids of the entries after it.
constexpr MessageTemplate kImportsTable[] = {
    {LogLevel::WARNING,
     "[desktop] X-Tuvo-Application-Type should be kvarda-qt5 for apps importing Kestrane.Kvarda in QML"},
    {LogLevel::ERROR, "[{1}] Import is not allowed"},
    {LogLevel::INFO, "[{1}] Beware only allowed imports can be used"},
    {LogLevel::WARNING, "[{1}] Import is unstable or deprecated"},
    {LogLevel::ERROR, "[{1}] Import is not allowed"},
};

} // namespace

Message imports(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kImportsTable, id, args);
}

} // namespace Validator::Messages
