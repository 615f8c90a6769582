/*
 * Supplies the level and wording of findings on a package's header fields, scripts and files.
 * Callers pass a row number and the arguments, and the shared template code picks the row and
 * fills in its text. Since a row's position is its id, reordering or inserting rows would change
 * which message existing callers get, so new rows belong at the end.
 */
#include "validator/messages/MetaMessages.h"

#include "validator/messages/MessageTemplate.h"

namespace Validator::Messages {
namespace {

// The last message guards everything that builds paths from the package name: it is critical,
// so that it holds while developer mode turns validation errors off.
constexpr MessageTemplate kMetaTable[] = {
    {LogLevel::ERROR, R"(Package name should follow reverse domain notation (e.g. "org.example.app"))"},
    {LogLevel::WARNING, "[{1}] Dependency is unstable or deprecated"},
    {LogLevel::ERROR, "[{1}] Dependency is not allowed"},
    {LogLevel::ERROR, "[{1}] Provides: {1} is not allowed in RPM"},
    {LogLevel::ERROR, "[{1}] Provides: {1} must be specified in RPM"},
    {LogLevel::ERROR, "[{1}] Conflicts: {1} is not allowed in RPM"},
    {LogLevel::ERROR, "[{1}] Conflicts: {1} must be specified in RPM"},
    {LogLevel::ERROR, "[{1}] Obsoletes: {1} is not allowed in RPM"},
    {LogLevel::WARNING, "[vendor] Vendor is set to {1}, this is not recommended"},
    {LogLevel::ERROR, "[vendor] Vendor is set to {1}. Setting a vendor in RPM is not allowed"},
    {LogLevel::CRITICAL, "[scripts] Script sections are not allowed in RPM"},
    {LogLevel::ERROR, "[{1}] Found setuid, setgid or sticky bit set"},
    {LogLevel::ERROR, "[{1}] File must not be executable"},
    {LogLevel::ERROR, "[{1}] Group or World writable {2}"},
    {LogLevel::WARNING, "[{1}] Group or World writable {2}"},
    {LogLevel::ERROR, "[{1}] User owner should be root"},
    {LogLevel::ERROR, "[{1}] Group owner should be root"},
    {LogLevel::INFO, "[{1}] Beware that symbolic links are only allowed for exclusive paths"},
    {LogLevel::ERROR, "[{1}] Symbolic link is targeting to not allowed path for it: {2}"},
    {LogLevel::ERROR, "[{1}] Failed to read file attributes"},
    {LogLevel::ERROR, "[{1}] Installation not allowed in this location: forbidden file extension"},
    {LogLevel::WARNING, "[{1}] Empty directory (can be omitted during package installation)"},
    {LogLevel::CRITICAL,
     R"([name] Package name must be usable as a file name (no "/", white space, control characters, "." or ".."))"},
};

} // namespace

// Ids run from 0 to 22. Row 3 uses "{1}" twice, so one argument fills both places: "libfoo" gives
// "[libfoo] Provides: libfoo is not allowed in RPM". Rows 13 and 14 share their text and differ in
// level, ERROR and WARNING. Surplus arguments are ignored.
Message meta(unsigned id, const std::vector<std::string> &args)
{
    return fromTable(kMetaTable, id, args);
}

} // namespace Validator::Messages
