/*
 * Maps error codes to D-Bus names, short reasons and descriptions, and names back to codes, by
 * searching one constant table. Both directions fall back to Internal instead of failing.
 */
#include "trustedsources/ErrorCodeHelper.h"

#include "trustedsources/ErrorCode.h"

#include <algorithm>
#include <array>

namespace Core::TrustedSources {
namespace {

struct Row {
    ErrorCode code;
    const char *reason;
    const char *description;
};

// Internal must remain the first row, because rowOf falls back to front(). A new enumerator needs
// a row here, or it reads as Internal.
constexpr std::array kRows{
    Row{ErrorCode::Internal, "Internal", "Internal error occurred"},
    Row{ErrorCode::SourceNotFound, "SourceNotFound", "The source does not exist"},
    Row{ErrorCode::UnauthorizedAccess, "UnauthorizedAccess", "The process is not authorized to perform the action"},
    Row{ErrorCode::PackagesWithoutSourceNotAllowed, "PackagesWithoutSourceNotAllowed",
        "Installation of packages without a source signature is not allowed"},
    Row{ErrorCode::SourceRejectedByAdministrator, "SourceRejectedByAdministrator",
        "The administrator declined the request to add a source to the trusted list"},
    Row{ErrorCode::UserNotAuthorizedToManageTrustedSources, "UserNotAuthorizedToManageTrustedSources",
        "The current user has no rights to add a source to the trusted list"},
    Row{ErrorCode::SourceNotAllowed, "SourceNotAllowed", "Source not allowed by administrator"},
};

constexpr const char *kPrefix = "ru.zyl.PKM.TrustedSources.Error.";

// Codes without a row read as the first row, Internal.
const Row &rowOf(int code)
{
    const auto found =
        std::find_if(kRows.begin(), kRows.end(), [code](const Row &row) { return static_cast<int>(row.code) == code; });
    return found == kRows.end() ? kRows.front() : *found;
}

} // namespace

// An unknown code is kept as a number and only its texts fall back: 42 still gives errorCode() 42,
// but the short name "Internal".
ErrorCodeHelper::ErrorCodeHelper(int code)
    : m_code(code)
    , m_dbusName(std::string(kPrefix) + rowOf(code).reason)
    , m_shortName(rowOf(code).reason)
{
}

// Starts out as Internal and is overwritten only when the full name matches.
// "ru.zyl.PKM.TrustedSources.Error.SourceNotFound" gives code 1, while "SourceNotFound" without
// the prefix stays Internal with code 0.
ErrorCodeHelper::ErrorCodeHelper(const std::string &dbusErrorName)
    : ErrorCodeHelper(static_cast<int>(ErrorCode::Internal))
{
    const auto found = std::find_if(kRows.begin(), kRows.end(), [&dbusErrorName](const Row &row) {
        return dbusErrorName == std::string(kPrefix) + row.reason;
    });
    if (found != kRows.end())
        *this = ErrorCodeHelper(static_cast<int>(found->code));
}

std::string ErrorCodeHelper::description(int code)
{
    return rowOf(code).description;
}

} // namespace Core::TrustedSources
