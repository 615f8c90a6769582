#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on executables and libraries: their format, location, linking and search path.
Message binary(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
