#pragma once

#include <chrono>
#include <string>

namespace TestSupport {

/// Waits until `name` has an owner on the bus at `address`; false when the time runs out first.
bool waitForNameOwner(const std::string &address, const std::string &name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace TestSupport
