#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings about executables and libraries: format, location, the main binary's symbols,
/// libraries and run-time search path.
Message binary(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
