#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on the sandbox sections, names and start lines of a desktop file.
Message kestjail(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
