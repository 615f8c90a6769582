#pragma once

#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

/// Runs the call and returns what it wrote to standard error, where validator messages go.
template <typename Call>
std::string capturedStderr(Call &&call)
{
    testing::internal::CaptureStderr();
    try {
        call();
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

} // namespace TestSupport
