#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on the integrity-daemon configuration that a package ships.
Message seald(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
