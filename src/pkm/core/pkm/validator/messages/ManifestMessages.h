#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on the application manifest.
Message manifest(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
