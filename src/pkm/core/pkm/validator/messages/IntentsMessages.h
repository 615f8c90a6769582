#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on declared intents and background tasks.
Message intents(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
