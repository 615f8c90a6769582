/*
 * Maps error codes to a D-Bus error name and a fixed message, and ties them to std::error_code.
 * One table answers both errorDescription() and the category's message(), so the two cannot
 * disagree.
 */
#include "core/SetguardErrorCodeCategory.h"

#include <map>

namespace Setguard::Core {
namespace {

using Description = std::pair<std::string, std::string>;

const std::map<int, Description> &descriptions()
{
    // Built by the first call and kept until the process ends, which lets errorDescription() hand
    // out references into it.
    static const std::map<int, Description> table = [] {
        const std::string prefix = "ru.zyl.Setguard.Error.";
        const std::pair<ErrorCode, std::pair<const char *, const char *>> rows[] = {
            {ErrorCode::None, {"None", "No error occurred"}},
            {ErrorCode::Internal, {"Internal", "Internal error occurred"}},
            {ErrorCode::NotExistingKey, {"NotExistingKey", "Trying to change non existing key"}},
            {ErrorCode::InvalidType, {"InvalidType", "Trying to set value of invalid type"}},
            {ErrorCode::InvalidValue, {"InvalidValue", "Trying to set invalid value"}},
            {ErrorCode::Forbidden, {"Forbidden", "Trying to change an unavailable configuration"}},
            {ErrorCode::NotConfigurable, {"NotConfigurable", "Application does not support managed configuration"}},
            {ErrorCode::InvalidUserId, {"InvalidUserId", "Invalid user identifier"}},
            {ErrorCode::UnsupportedType, {"UnsupportedType", "Type is not supported"}},
        };
        std::map<int, Description> built;
        // Each name is the prefix followed by the row's own word, so InvalidType ends in
        // ".Error.InvalidType". A new code needs a row here, or it is described as Internal.
        for (const auto &[code, row] : rows)
            built.emplace(static_cast<int>(code), Description{prefix + row.first, row.second});
        return built;
    }();
    return table;
}

} // namespace

const SetguardErrorCodeCategory &SetguardErrorCodeCategory::instance()
{
    // std::error_code compares categories by address, so codes match only while all of them use
    // this one object.
    static const SetguardErrorCodeCategory category;
    return category;
}

const char *SetguardErrorCodeCategory::name() const noexcept
{
    return "Setguard";
}

std::string SetguardErrorCodeCategory::message(int code) const
{
    return errorDescription(code).second;
}

const std::pair<std::string, std::string> &errorDescription(int code)
{
    const auto &table = descriptions();
    const auto found = table.find(code);
    // The Internal row must stay in the table: at() throws when it is absent, and message() passes
    // through here too.
    return found != table.end() ? found->second : table.at(static_cast<int>(ErrorCode::Internal));
}

std::error_code make_error_code(ErrorCode code)
{
    return {static_cast<int>(code), SetguardErrorCodeCategory::instance()};
}

} // namespace Setguard::Core
