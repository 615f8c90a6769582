#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings of the package header and file-list checks.
Message meta(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
