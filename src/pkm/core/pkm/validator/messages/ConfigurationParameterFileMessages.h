#pragma once

#include "validator/Message.h"

#include <string>
#include <vector>

namespace Validator::Messages {

/// Findings on managed-configuration parameter files.
Message configurationParameterFile(unsigned id, const std::vector<std::string> &args);

} // namespace Validator::Messages
