#pragma once

#include "foundation/Error.h"

#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

/// Runs the call and returns what it printed on standard output (the log records).
template <typename Call>
std::string capturedOutput(Call &&call)
{
    testing::internal::CaptureStdout();
    try {
        call();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

/// Runs the call, checks that it throws a Common::Error with the code and exact message, and
/// returns the log records it wrote.
template <typename Call>
std::string expectError(Call &&call, Common::ErrorCode code, const std::string &message)
{
    testing::internal::CaptureStdout();
    try {
        call();
        ADD_FAILURE() << "no error thrown, expected: " << message;
    } catch (const Common::Error &e) {
        EXPECT_EQ(e.code(), Common::make_error_code(code)) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
    return testing::internal::GetCapturedStdout();
}

} // namespace TestSupport
