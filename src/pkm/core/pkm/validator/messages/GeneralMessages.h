#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings shared by several validators: install locations, the architecture rule, debug files.
Message general(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
