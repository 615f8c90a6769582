#pragma once

#include "foundation/Error.h"
#include "common/Log.h"

#include <exception>
#include <string>
#include <utility>

namespace Validator {

/// Runs a validation step for a package operation. Validation reports findings as verdicts and
/// fails only with Common::Error; any other exception escaping it (a rule lookup, a pattern, a
/// library) becomes a Common::Error Internal here, so that the operation's caller always gets a
/// reply it understands.
template <typename Call>
decltype(auto) guardValidation(Call &&call)
{
    const auto internal = [](const std::string &reason) {
        Common::Log(Common::LogLevel::Error) << "Validation stopped by an unexpected error: " << reason;
        return Common::Error(Common::ErrorCode::Internal, "Validation stopped by an unexpected error: " + reason);
    };
    try {
        return std::forward<Call>(call)();
    } catch (const Common::Error &) {
        throw;
    } catch (const std::exception &e) {
        throw internal(e.what());
    } catch (...) {
        throw internal("unknown exception");
    }
}

} // namespace Validator
