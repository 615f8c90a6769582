#pragma once

#include "foundation/Error.h"
#include "foundation/ErrorCodeHelper.h"
#include "validator/ValidationGuard.h"

#include <iostream>

namespace Validator {

/// Runs a driver's validation step and reports it as the validation drivers do: the verdict
/// ("passed" or "failed") on standard output and the exit status 0 or 1, or, when the step could
/// not run, the error with its D-Bus name on standard error and the exit status 2.
template <typename Call>
int reportVerdict(const char *program, Call &&validate)
{
    try {
        const bool failed = guardValidation(std::forward<Call>(validate));
        std::cout << (failed ? "failed" : "passed") << '\n';
        return failed ? 1 : 0;
    } catch (const Common::Error &e) {
        std::cerr << program << ": " << e.what() << " ("
                  << Common::ErrorCodeHelper(e.code().value()).errorCodeAsDBusErrorString() << ")\n";
        return 2;
    }
}

} // namespace Validator
