#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on a desktop file as a whole and its main application section.
Message desktop(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
