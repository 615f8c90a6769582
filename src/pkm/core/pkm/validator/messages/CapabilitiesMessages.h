#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on the "X-Talvor-Capabilities" group of a desktop file.
Message capabilities(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
